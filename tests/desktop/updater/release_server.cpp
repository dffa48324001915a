/*
 * Serves release 1.5.0 from an HTTPS stub: a JSON manifest at one path with the release's URL and
 * signature, and the release bytes at another path. `settings()` points an updater that reports
 * version 1.4.1 at that manifest, with the server's public key and the test CA.
 */
#include "release_server.h"

#include <nlohmann/json.hpp>

namespace torvel::testing {

namespace {
constexpr const char* kManifestPath = "/torvel/latest.json";
constexpr const char* kReleasePath = "/torvel/1.5.0/torvel-1.5.0-linux-x86_64";
}  // namespace

ReleaseServer::ReleaseServer(const std::string& release, StubResponse response) {
  // The signature covers the release bytes, and its trusted comment names the same version as the
  // manifest.
  const nlohmann::json manifest = {
      {"version", "1.5.0"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", release_url()},
          {"signature", base64(key_.sign(release, "timestamp:1797465600 file:torvel version:1.5.0"))}}}}}};
  stub_.route(kManifestPath, {.headers = {{"Content-Type", "application/json"}}, .body = manifest.dump()});
  // Only the body is overwritten, so the caller's scripted status, framing and pacing still
  // deliver exactly the signed bytes.
  response.body = release;
  stub_.route(kReleasePath, std::move(response));
}

UpdateSettings ReleaseServer::settings(const std::filesystem::path& executable) const {
  UpdateSettings settings;
  settings.endpoint = stub_.url(kManifestPath);
  settings.public_key = key_.setting();
  settings.current_version = "1.4.1";
  // The stub's certificate is issued by the test authority, so the updater must use that CA file.
  settings.ca_file = test_certificates().ca.string();
  settings.executable = executable;
  return settings;
}

std::string ReleaseServer::release_url() const { return stub_.url(kReleasePath); }

}  // namespace torvel::testing
