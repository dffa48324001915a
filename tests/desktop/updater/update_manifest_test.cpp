/*
 * Tests decide_manifest, which takes an HTTP answer (status, reason, body), the running version
 * and a minisign public key, and returns a decision such as NoUpdate or AvailableUpdate, or an
 * error text. The ManifestDecision fixture supplies a freshly generated signing key, a manifest
 * whose linux-x86_64 entry is signed with a trusted comment naming 1.5.0, and a decide helper that
 * fixes the current version at 1.4.1. The tests cover an accepted update, the answers that mean no
 * update, the exact text of each failure, and is_https_url on its own.
 */
#include "platform/core/update_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/https_fetch.h"
#include "update_fixtures.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

class ManifestDecision : public ::testing::Test {
 protected:
  testing::SigningKey signer = testing::SigningKey::generate();
  // The key the manifest is checked against is signer's public setting, so signatures made by
  // signer verify and those from any other generated key are refused (see the last failure case).
  MinisignPublicKey key = *parse_minisign_public_key(signer.setting());
  // With 1.4.1 current, 1.5.0 is newer, while 1.4.1, 1.4.1+build.2, 1.4.0 and 1.4.1-rc.1 all count
  // as no update.
  SemVer current = *parse_semver("1.4.1");
  // The trusted comment must name the manifest's version, so this signature fits only manifests
  // whose version is 1.5.0; paired with 1.6.0 it fails.
  std::string signature_150 = testing::base64(signer.sign("file", "timestamp:1 version:1.5.0"));

  // The windows-x86_64 entry with signature "x" never causes a failure in these tests, so only the
  // linux-x86_64 entry is examined.
  Json manifest(const std::string& version = "1.5.0") const {
    return Json{{"version", version},
                {"notes", "Faster cuts"},
                {"pub_date", "2026-12-20T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", "https://example.test/torvel/1.5.0/torvel"}, {"signature", signature_150}}},
                  {"windows-x86_64", {{"url", "https://example.test/setup.exe"}, {"signature", "x"}}}}}};
  }

  std::expected<torvel::ManifestDecision, std::string> decide(const std::string& body, unsigned status = 200,
                                                              std::string reason = "OK") const {
    return decide_manifest(ManifestAnswer{status, std::move(reason), body}, current, key);
  }

  // An error result returns false here, so a NoUpdate case that fails outright also fails the
  // test.
  static bool no_update(const std::expected<torvel::ManifestDecision, std::string>& decision) {
    return decision && std::holds_alternative<NoUpdate>(*decision);
  }
};

TEST_F(ManifestDecision, ANewerReleaseWithALinuxEntryIsAnUpdate) {
  auto decision = decide(manifest().dump());
  ASSERT_TRUE(decision) << decision.error();
  const auto* update = std::get_if<AvailableUpdate>(&*decision);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->version, "1.5.0");
  EXPECT_EQ(update->notes, "Faster cuts");
  EXPECT_EQ(update->pub_date, "2026-12-20T10:00:00Z");
  EXPECT_EQ(update->url, "https://example.test/torvel/1.5.0/torvel");
  EXPECT_EQ(update->signature.trusted_comment, "timestamp:1 version:1.5.0");

  // Notes and date of a wrong type count as absent; "v" is tolerated, and the
  // signature must then name the text as given.
  auto odd = manifest("v1.5.0");
  odd["notes"] = 5;
  odd["pub_date"] = nullptr;
  // The signature is remade with "version:v1.5.0" because the trusted comment must match the
  // version text including its "v"; no timestamp field is required.
  odd["platforms"]["linux-x86_64"]["signature"] = testing::base64(signer.sign("file", "version:v1.5.0"));
  decision = decide(odd.dump());
  ASSERT_TRUE(decision) << decision.error();
  update = std::get_if<AvailableUpdate>(&*decision);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->version, "v1.5.0");
  EXPECT_EQ(update->notes, std::nullopt);
  EXPECT_EQ(update->pub_date, std::nullopt);
}

TEST_F(ManifestDecision, NoUpdateCases) {
  EXPECT_TRUE(no_update(decide("", 204, "No Content")));
  EXPECT_TRUE(no_update(decide(manifest("1.4.1").dump())));
  // Build metadata is ignored when comparing, so 1.4.1+build.2 equals the current version.
  EXPECT_TRUE(no_update(decide(manifest("1.4.1+build.2").dump())));
  EXPECT_TRUE(no_update(decide(manifest("1.4.0").dump())));
  // A prerelease of the current version ranks below it, so it is not an update.
  EXPECT_TRUE(no_update(decide(manifest("1.4.1-rc.1").dump())));
  // Nothing else is read of a manifest that is not newer, not even its
  // platforms.
  EXPECT_TRUE(no_update(decide(Json{{"version", "1.4.1"}, {"platforms", "garbage"}}.dump())));
  // Even a newer release is no update when there is no linux-x86_64 entry, rather than an error.
  auto no_linux = manifest();
  no_linux["platforms"].erase("linux-x86_64");
  EXPECT_TRUE(no_update(decide(no_linux.dump())));
}

TEST_F(ManifestDecision, FailuresCarryTheirTexts) {
  // Each case starts from the valid 1.5.0 manifest and changes one thing, so the failure comes
  // from that change alone.
  const auto with = [&](const std::function<void(Json&)>& change) {
    auto m = manifest();
    change(m);
    return m.dump();
  };
  // Plain http, a relative path, a missing host and a missing url all give this same text.
  const auto https_refused = "update check failed: the linux-x86_64 url is not an absolute https address";
  struct Case {
    const char* name;
    unsigned status;
    const char* reason;
    std::string body;
    std::string text;
  } cases[] = {
      {"404", 404, "Not Found", "", "update check failed: the server answered 404 Not Found"},
      {"500", 500, "Internal Server Error", "{}", "update check failed: the server answered 500 Internal Server Error"},
      {"304 without a reason", 304, "", "", "update check failed: the server answered 304"},
      {"not JSON", 200, "OK", "<html>", "update check failed: the manifest is not JSON"},
      {"array", 200, "OK", "[1]", "update check failed: the manifest is not a JSON object"},
      {"no version", 200, "OK", with([](Json& m) { m.erase("version"); }),
       "update check failed: the manifest has no version text"},
      {"numeric version", 200, "OK", with([](Json& m) { m["version"] = 150; }),
       "update check failed: the manifest has no version text"},
      {"bad version", 200, "OK", with([](Json& m) { m["version"] = "1.5"; }),
       "update check failed: the manifest's version \"1.5\" is not a semantic version"},
      {"platforms missing", 200, "OK", with([](Json& m) { m.erase("platforms"); }),
       "update check failed: the manifest's platforms is not an object"},
      {"platforms a list", 200, "OK", with([](Json& m) { m["platforms"] = Json::array(); }),
       "update check failed: the manifest's platforms is not an object"},
      {"entry a text", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"] = "https://x/y"; }),
       "update check failed: the linux-x86_64 entry is not an object"},
      {"plain http", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://example.test/t"; }),
       https_refused},
      {"relative", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "/torvel/1.5.0/t"; }),
       https_refused},
      {"no host", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "https:///t"; }),
       https_refused},
      {"url missing", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }), https_refused},
      {"signature empty", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; }),
       "update check failed: the linux-x86_64 entry has no signature"},
      {"signature missing", 200, "OK", with([](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); }),
       "update check failed: the linux-x86_64 entry has no signature"},
      {"signature for another version", 200, "OK", manifest("1.6.0").dump(),
       "update signature is not for version 1.6.0 (trusted comment: timestamp:1 version:1.5.0)"},
      {"signature by another key", 200, "OK", with([](Json& m) {
         // The replacement signature names the right version but comes from a different key, so
         // only the key check can reject it.
         m["platforms"]["linux-x86_64"]["signature"] =
             testing::base64(testing::SigningKey::generate().sign("file", "version:1.5.0"));
       }),
       ""},
  };
  for (const auto& c : cases) {
    auto decision = decide(c.body, c.status, c.reason);
    ASSERT_FALSE(decision) << c.name;
    // An empty expected text means only the prefix is checked, because the rest of the message
    // names a key generated fresh on each run.
    if (c.text.empty()) {
      EXPECT_TRUE(decision.error().starts_with("update signature was made with key ")) << decision.error();
    } else {
      EXPECT_EQ(decision.error(), c.text) << c.name;
    }
  }
}

TEST(HttpsUrl, OnlyAbsoluteHttpsAddressesWithAHost) {
  EXPECT_TRUE(is_https_url("https://releases.example/torvel/latest.json"));
  // The scheme is matched without regard to case, and an IP host with a port is accepted.
  EXPECT_TRUE(is_https_url("HTTPS://127.0.0.1:8443/x"));
  for (const char* url : {"http://releases.example/x", "https:/x", "https://", "//releases.example/x", "ftp://h/x",
                          "file:///etc/passwd", "", "releases.example/x"}) {
    EXPECT_FALSE(is_https_url(url)) << url;
  }
}

}  // namespace
}  // namespace torvel
