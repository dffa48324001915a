// The update server of the desktop end-to-end tests, on a loopback port over
// HTTPS with an authority made when it starts:
//
//   torvel-update-stub --port N --ca-out FILE [--artifact FILE --version V
//                      [--tamper]] [--hold] [--print-key-setting]
//
// Without --artifact the manifest is answered 204 (no update). With it, the
// manifest offers version V for linux-x86_64, signed with the test release
// key; --tamper serves the artifact with its last byte changed. Writes the
// authority's certificate to --ca-out, then "ready", then one line
// "GET <path>" per request as it arrives, and serves until its standard
// input closes. --hold answers nothing until a line "release" arrives on
// standard input.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "temp_dir.h"
#include "update_fixtures.h"

using namespace torvel::testing;

int main(int argc, char** argv) {
  int port = 0;
  std::string ca_out, artifact_path, version;
  bool tamper = false;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      port = std::stoi(argv[++i]);
    } else if (arg == "--ca-out" && has_value) {
      ca_out = argv[++i];
    } else if (arg == "--artifact" && has_value) {
      artifact_path = argv[++i];
    } else if (arg == "--version" && has_value) {
      version = argv[++i];
    } else if (arg == "--tamper") {
      tamper = true;
    } else if (arg == "--hold") {
      hold = true;
    } else if (arg == "--print-key-setting") {
      std::cout << SigningKey::test_release_key().setting() << std::endl;
      return 0;
    } else {
      std::cerr << "torvel-update-stub: unknown argument " << arg << std::endl;
      return 2;
    }
  }
  if (port <= 0 || ca_out.empty() || (!artifact_path.empty() && version.empty())) {
    std::cerr << "usage: torvel-update-stub --port N --ca-out FILE [--artifact FILE --version V [--tamper]] [--hold]"
              << std::endl;
    return 2;
  }
  try {
    std::filesystem::create_directories(std::filesystem::path(ca_out).parent_path());
    std::filesystem::copy_file(test_certificates().ca, ca_out, std::filesystem::copy_options::overwrite_existing);
    HttpsStub stub(static_cast<std::uint16_t>(port),
                   [](const StubRequest& request) { std::cout << request.method << " " << request.path << std::endl; });
    const std::string manifest_path = "/torvel/latest.json";
    if (artifact_path.empty()) {
      stub.route(manifest_path, {.status = 204, .reason = "No Content"});
    } else {
      const std::string artifact = read_file(artifact_path);
      const std::string url_path = "/torvel/" + version + "/torvel-" + version + "-linux-x86_64";
      const std::string signature = base64(SigningKey::test_release_key().sign(
          artifact, "timestamp:1797465600 file:torvel-" + version + "-linux-x86_64 version:" + version));
      nlohmann::json manifest = {
          {"version", version},
          {"notes", "Test release"},
          {"pub_date", "2026-12-20T10:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", stub.url(url_path)}, {"signature", signature}}}}}};
      stub.route(manifest_path, {.headers = {{"Content-Type", "application/json"}}, .body = manifest.dump()});
      std::string served = artifact;
      if (tamper && !served.empty()) served.back() = static_cast<char>(served.back() ^ 0x01);
      stub.route(url_path, {.body = served});
    }
    stub.hold(hold);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "release") stub.hold(false);
    }
  } catch (const std::exception& error) {
    std::cerr << "torvel-update-stub: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
