/*
 * Tests the update check against the fixture's HTTPS stub, which serves scripted responses and
 * records each request. A check yields an error message, an empty result for no update, or a
 * record for a newer release. The cases cover status codes, redirects, trust stores, size limits,
 * timeouts and signatures. A check that must fail on the signature also fetches nothing but the
 * manifest.
 */
#include <gtest/gtest.h>

#include "update_service_fixture.h"

namespace torvel {
namespace {

using Json = nlohmann::json;
using testing::StubResponse;

using CheckResult = std::expected<std::optional<UpdateRecord>, std::string>;

// Turning success into a fixed text keeps the comparisons against error messages valid and
// readable when a check unexpectedly succeeds.
std::string error_of(const CheckResult& result) { return result ? std::string("no failure") : result.error(); }

TEST_F(UpdateServiceTest, ANewerReleaseIsReportedWithItsRecord) {
  publish("1.5.0", helper_two());
  auto service = make_service(settings());
  auto found = service.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  // The rid is taken from the record itself because it changes with every check.
  EXPECT_EQ((*found)->to_json(), (Json{{"currentVersion", "1.4.1"},
                                       {"notes", "Faster cuts"},
                                       {"pubDate", "2026-12-20T10:00:00Z"},
                                       {"rid", (*found)->rid},
                                       {"version", "1.5.0"}}));
  // Only the manifest was asked for, without asking for compression.
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kManifestPath);
  // Without Accept-Encoding, a compressed body is not expected, which the gzip case below relies
  // on.
  EXPECT_FALSE(requests[0].headers.contains("accept-encoding"));
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Torvel/1.4.1");
  EXPECT_TRUE(log.empty());
  // Each check hands out a new rid.
  auto again = service.check();
  ASSERT_TRUE(again && *again);
  EXPECT_NE((*again)->rid, (*found)->rid);
}

TEST_F(UpdateServiceTest, NothingNewerOrNothingForLinuxIsNoUpdate) {
  auto service = make_service(settings());
  // Equal, lower, and pre-release-of-current versions are each treated as no update.
  for (const char* version : {"1.4.1", "1.4.0", "1.4.1-rc.2"}) {
    publish(version, helper_two());
    auto found = service.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // 204 means no update, not an error.
  stub.route(kManifestPath, {.status = 204, .reason = "No Content"});
  auto found = service.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  // A manifest with no linux-x86_64 entry is also no update.
  stub.route(kManifestPath,
             {.body = Json{{"version", "1.5.0"},
                           {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", "s"}}}}}}
                          .dump()});
  found = service.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  // Nothing but manifests was fetched.
  for (const auto& path : stub.request_paths()) EXPECT_EQ(path, kManifestPath);
}

TEST_F(UpdateServiceTest, ServerAnswersOtherThanAManifestFailWithTheirStatus) {
  auto service = make_service(settings());
  // The error names only the status and reason, never the body.
  stub.route(kManifestPath, {.status = 404, .reason = "Not Found", .body = "no such file"});
  EXPECT_EQ(error_of(service.check()), "update check failed: the server answered 404 Not Found");
  stub.route(kManifestPath, {.status = 500, .reason = "Internal Server Error"});
  EXPECT_EQ(error_of(service.check()), "update check failed: the server answered 500 Internal Server Error");
  // A redirect without a target is an answer of its own.
  stub.route(kManifestPath, {.status = 302, .reason = "Found"});
  EXPECT_EQ(error_of(service.check()), "update check failed: the server answered 302 Found");
}

TEST_F(UpdateServiceTest, RedirectsAreFollowedOnlyToHttpsAndAtMostFiveTimes) {
  publish("1.5.0", helper_two());
  auto s = settings();
  // Five hops, relative and absolute, end at the manifest.
  s.endpoint = stub.url("/hop/1");
  for (int hop = 1; hop <= 5; ++hop) {
    // Hops 1 to 4 give relative targets, and hop 5 gives an absolute URL to the manifest.
    const std::string next = hop == 5 ? stub.url(kManifestPath) : "/hop/" + std::to_string(hop + 1);
    stub.route(
        "/hop/" + std::to_string(hop),
        {.status = static_cast<unsigned>(hop % 2 ? 301 : 307), .reason = "Moved", .headers = {{"Location", next}}});
  }
  auto service = make_service(s);
  auto found = service.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(*found);

  // A sixth hop is one too many.
  s.endpoint = stub.url("/hop/0");
  // This extra hop in front of the five-hop chain makes six redirects.
  stub.route("/hop/0", {.status = 302, .reason = "Found", .headers = {{"Location", "/hop/1"}}});
  EXPECT_EQ(error_of(make_service(s).check()), "update check failed: more than 5 redirects");

  // Plain http is refused even on loopback, before any request goes there.
  const std::string plain = "http://127.0.0.1:" + std::to_string(stub.port()) + kManifestPath;
  s.endpoint = stub.url("/to-plain");
  stub.route("/to-plain", {.status = 308, .reason = "Permanent Redirect", .headers = {{"Location", plain}}});
  EXPECT_EQ(error_of(make_service(s).check()),
            "update check failed: refusing " + plain + " (only https addresses are allowed)");
  s.endpoint = plain;
  // The request count is taken here to show that an http endpoint is refused before anything is
  // sent.
  const auto before = stub.requests().size();
  EXPECT_EQ(error_of(make_service(s).check()),
            "update check failed: refusing " + plain + " (only https addresses are allowed)");
  EXPECT_EQ(stub.requests().size(), before);
}

TEST_F(UpdateServiceTest, TheServerMustBeTrustedByTheConfiguredStore) {
  publish("1.5.0", helper_two());
  auto s = settings();
  s.ca_file.clear();  // the system's store does not know the test authority
  auto result = make_service(s).check();
  // The message reports a TLS certificate error.
  EXPECT_EQ(error_of(result), "update check failed: Unacceptable TLS certificate");
  s.ca_file = "ca.pem";
  // A relative trust-store path is refused.
  EXPECT_EQ(error_of(make_service(s).check()), "update check failed: the trust store ca.pem is not an absolute path");
  s.ca_file = (dir / "missing.pem").string();
  // Only the prefix is compared, because the rest is the reason the read failed.
  EXPECT_TRUE(error_of(make_service(s).check())
                  .starts_with("update check failed: cannot read the trust store " + s.ca_file + ": "));
}

TEST_F(UpdateServiceTest, ManifestBodiesAreCappedCheckedForLengthAndNeverDecoded) {
  auto service = make_service(settings());
  // A declared length over 1 MiB is refused from the header alone, even though the body is 2
  // bytes.
  stub.route(kManifestPath, {.body = "{}", .declared_length = 2 * 1024 * 1024});
  EXPECT_EQ(error_of(service.check()), "update check failed: the manifest is larger than 1 MiB");
  // Chunked framing gives no declared length, so the cap must hold while reading: 1 byte over 1
  // MiB is refused.
  stub.route(kManifestPath, {.body = std::string(1024 * 1024 + 1, ' '), .framing = StubResponse::Framing::chunked});
  EXPECT_EQ(error_of(service.check()), "update check failed: the manifest is larger than 1 MiB");

  const std::string body = manifest("1.5.0", stub.url(kArtifactPath), "x").dump();
  // The declared length is larger than the 40 bytes actually sent.
  stub.route(kManifestPath, {.body = body.substr(0, 40), .declared_length = body.size()});
  EXPECT_EQ(error_of(service.check()),
            "update check failed: the manifest was cut short: got 40 of " + std::to_string(body.size()) + " bytes");

  // A gzip body stays gzip: it is not a manifest.
  stub.route(kManifestPath, {.headers = {{"Content-Encoding", "gzip"}}, .body = testing::gzip(body)});
  // The gzip body is handled as raw bytes, so it fails JSON parsing.
  EXPECT_EQ(error_of(service.check()), "update check failed: the manifest is not JSON");
  for (const auto& request : stub.requests()) EXPECT_FALSE(request.headers.contains("accept-encoding"));

  // Exactly 1 MiB is fine (and not newer here).
  std::string padded = Json{{"version", "1.4.1"}}.dump();
  // Trailing spaces keep the JSON valid and bring the body to exactly 1024 × 1024 bytes.
  // Until-close framing sends no length at all.
  padded += std::string(1024 * 1024 - padded.size(), ' ');
  stub.route(kManifestPath, {.body = padded, .framing = StubResponse::Framing::until_close});
  auto found = service.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
}

TEST_F(UpdateServiceTest, AStalledServerTimesOutAndASlowOneHitsTheDeadline) {
  auto s = settings();
  // The deadline stays far off here, so that a slow handshake on a loaded
  // machine does not reach it first.
  s.io_timeout = std::chrono::seconds(2);
  const std::string body = manifest("1.5.0", stub.url(kArtifactPath), "x").dump();
  // The response stops after 10 bytes, so the 2 s I/O timeout fires.
  stub.route(kManifestPath, {.body = body, .stall_after = 10});
  EXPECT_EQ(error_of(make_service(s).check()), "update check failed: the server sent nothing for 2 s");
  // A byte every 300 ms never stalls for long, but the check ends at its
  // deadline.
  s.io_timeout = std::chrono::seconds(30);
  s.check_deadline = std::chrono::milliseconds(2000);
  // A byte every 300 ms stays well inside the 30 s I/O timeout, so only the 2 s deadline can end
  // the check.
  stub.route(kManifestPath, {.body = body, .trickle = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(make_service(s).check()), "update check failed: no answer within 2 s");
  // A loose bound: it checks that the deadline cut the trickle short, while allowing for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(UpdateServiceTest, ABadSignatureOrAnotherKeyIsRefusedBeforeAnyDownload) {
  publish("1.5.0", helper_two());
  auto entry = manifest("1.5.0", stub.url(kArtifactPath), "");
  auto service = make_service(settings());

  std::string file = signer.sign(helper_two(), "version:1.5.0");
  // Both strings are 13 characters, so only the signed text changes and the file keeps its shape.
  file.replace(file.find("version:1.5.0"), 13, "version:1.5.1");
  entry["platforms"]["linux-x86_64"]["signature"] = testing::base64(file);
  stub.route(kManifestPath, {.body = entry.dump()});
  EXPECT_EQ(error_of(service.check()), "update signature's trusted comment does not verify");

  const auto other = testing::SigningKey::generate();
  // A valid signature from another key fails on the key id before any content check.
  entry["platforms"]["linux-x86_64"]["signature"] = testing::base64(other.sign(helper_two(), "version:1.5.0"));
  stub.route(kManifestPath, {.body = entry.dump()});
  EXPECT_EQ(error_of(service.check()), "update signature was made with key " + minisign_key_id_text(other.key_id) +
                                           ", not with the configured key " + minisign_key_id_text(signer.key_id));

  // Signed by the configured key, but the trusted comment names another version than the manifest.
  entry["platforms"]["linux-x86_64"]["signature"] = testing::base64(signer.sign(helper_two(), "version:1.4.9"));
  stub.route(kManifestPath, {.body = entry.dump()});
  EXPECT_EQ(error_of(service.check()), "update signature is not for version 1.5.0 (trusted comment: version:1.4.9)");

  for (const auto& path : stub.request_paths()) EXPECT_EQ(path, kManifestPath);
  // Makes sure the loop above actually checked at least one request.
  EXPECT_FALSE(stub.request_paths().empty());
}

}  // namespace
}  // namespace torvel
