// One update of the reliability sweep (bench/reliability): the updater with
// its shipped limits installs a release over a small program in a fresh
// folder, from a loopback HTTPS server, and reports what became of it as one
// JSON line: {"error": TEXT|null, "installed": bool, "untouched": bool,
// "leftovers": [NAME...], "ms": N}.
//
//   torvel-update-trial RELEASE [--drip BYTES,MS] [--pad KIB]
//
// RELEASE names a program of the trial fixture (answers, static, library,
// object, no-entry, missing-interpreter, wrong-version, fails, crashes,
// hangs, picky); --drip sends BYTES every MS milliseconds; --pad fills the
// release up to KIB KiB with zero bytes (it still runs).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/update_service.h"
#include "release_server.h"
#include "temp_dir.h"
#include "update_fixtures.h"

using namespace torvel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: torvel-update-trial RELEASE [--drip BYTES,MS] [--pad KIB]" << std::endl;
    return 2;
  }
  const std::string name = argv[1];
  testing::StubResponse response;
  std::size_t pad = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--drip") {
      response.trickle_size = std::stoul(value.substr(0, value.find(',')));
      response.trickle = std::chrono::milliseconds(std::stol(value.substr(value.find(',') + 1)));
    } else if (arg == "--pad") {
      pad = std::stoul(value) * 1024;
    } else {
      std::cerr << "torvel-update-trial: unknown argument " << arg << std::endl;
      return 2;
    }
  }
  try {
    testing::TempDir build;
    const auto trial = testing::build_trial_fixture(build.path());
    const std::map<std::string, std::filesystem::path> releases = {
        {"answers", trial.answers},
        {"static", trial.static_program},
        {"library", trial.library},
        {"object", trial.object},
        {"no-entry", trial.no_entry},
        {"missing-interpreter", trial.missing_interpreter},
        {"wrong-version", trial.wrong_version},
        {"fails", trial.fails},
        {"crashes", trial.crashes},
        {"hangs", trial.hangs},
        {"picky", trial.picky},
    };
    const auto it = releases.find(name);
    if (it == releases.end() || it->second.empty()) {
      std::cerr << "torvel-update-trial: no release " << name << std::endl;
      return 2;
    }
    std::string release = testing::read_file(it->second);
    if (release.size() < pad) release.resize(pad, '\0');

    testing::TempDir dir;
    const auto executable = dir / "torvel";
    std::filesystem::copy_file(TORVEL_HELPER_ONE, executable);
    ::chmod(executable.c_str(), 0755);
    const std::string old_bytes = testing::read_file(executable);

    const testing::ReleaseServer server(release, response);
    UpdateService service(server.settings(executable));

    const auto started = std::chrono::steady_clock::now();
    std::expected<void, std::string> result = std::unexpected(std::string("no update found"));
    auto found = service.check();
    if (!found) {
      result = std::unexpected(found.error());
    } else if (*found) {
      result = service.download_and_install((*found)->rid, [](const nlohmann::json&) {});
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const std::string now_bytes = testing::read_file(executable);
    nlohmann::json leftovers = nlohmann::json::array();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path() != executable) leftovers.push_back(entry.path().filename().string());
    }
    const nlohmann::json report = {{"error", result ? nlohmann::json(nullptr) : nlohmann::json(result.error())},
                                   {"installed", now_bytes == release},
                                   {"untouched", now_bytes == old_bytes},
                                   {"leftovers", leftovers},
                                   {"ms", ms}};
    std::cout << report.dump() << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "torvel-update-trial: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
