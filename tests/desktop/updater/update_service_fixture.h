// A service aimed at a loopback HTTPS stub, with an executable of its own in
// a fresh folder (a copy of a small helper program).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/core/update_service.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace torvel {

// Each test gets a fresh folder holding a runnable copy of helper one as the executable, a new
// signing key and an HTTPS stub; settings() aims the service at the stub's manifest path with
// 1.4.1 as the current version.
class UpdateServiceTest : public ::testing::Test {
 protected:
  static constexpr const char* kManifestPath = "/torvel/latest.json";
  static constexpr const char* kArtifactPath = "/torvel/1.5.0/torvel-1.5.0-linux-x86_64";

  // The members dir and executable are initialised before this body runs, so the target path
  // already exists inside the fresh folder; chmod makes the copy executable.
  UpdateServiceTest() {
    std::filesystem::copy_file(TORVEL_HELPER_ONE, executable);
    ::chmod(executable.c_str(), 0755);
  }

  UpdateSettings settings() const {
    UpdateSettings s;
    s.endpoint = stub.url(kManifestPath);
    s.public_key = signer.setting();
    s.current_version = "1.4.1";
    s.self_update = true;
    // The stub's certificate verifies only against the test authority, so ca_file must name it.
    s.ca_file = testing::test_certificates().ca.string();
    s.executable = executable;
    return s;
  }

  UpdateService make_service(UpdateSettings s) {
    // The logging callback captures this, so a service must not outlive its fixture.
    return UpdateService(std::move(s), [this](const std::string& line) { log.push_back(line); });
  }

  nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) const {
    return nlohmann::json{{"version", version},
                          {"notes", "Faster cuts"},
                          {"pub_date", "2026-12-20T10:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }

  // Serves a manifest for `version` whose entry is `artifact`, signed.
  void publish(const std::string& version, const std::string& artifact, testing::StubResponse artifact_response = {}) {
    // The signature covers the artifact's bytes, and its trusted comment names the version, as the
    // manifest decision requires.
    const std::string signature =
        testing::base64(signer.sign(artifact, "timestamp:1797465600 file:torvel version:" + version));
    // The entry's url is always kArtifactPath, whatever version is published.
    stub.route(kManifestPath, {.body = manifest(version, stub.url(kArtifactPath), signature).dump()});
    // Only the body is replaced; status, trickle and other fields passed in are kept for the
    // artifact route.
    artifact_response.body = artifact;
    stub.route(kArtifactPath, std::move(artifact_response));
  }

  static std::string helper_two() { return testing::read_file(TORVEL_HELPER_TWO); }

  // Files the install may have left in the executable's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // The executable itself is excluded, so an empty list means the install left nothing behind.
      if (entry.path() != executable) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing::TempDir dir;
  std::filesystem::path executable = dir / "torvel";
  testing::SigningKey signer = testing::SigningKey::generate();
  testing::HttpsStub stub;
  std::vector<std::string> log;
};

}  // namespace torvel
