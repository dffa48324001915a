// Restarts itself the way the desktop program does. The build marked "old"
// first puts the file beside it (its own name + ".next") in its place by a
// rename, as an update installs a new executable, then restarts; the build
// marked "new" only reports. Each start prints one JSON line: the marker,
// the pid, the arguments and what /proc/self/exe names at that moment.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/process_control.h"

int main(int argc, char** argv) {
  const auto executable = torvel::resolve_executable_path();
  const std::vector<std::string> args(argv, argv + argc);
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const nlohmann::json report = {
      {"marker", TORVEL_HELPER_MARKER}, {"pid", ::getpid()}, {"args", args}, {"self", self.string()}};
  std::printf("%s\n", report.dump().c_str());
  std::fflush(stdout);
  if (std::string(TORVEL_HELPER_MARKER) == "new") return 0;
  if (!executable) return 3;
  std::filesystem::rename(executable->string() + ".next", *executable, error);
  if (error) return 4;
  const std::string failure = torvel::restart_process(executable, args);
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 5;
}
