// torvel-ipc: the back end without a window, driven over standard input and
// output. Used by tests, benchmarks and acceptance checks.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "lib/run.h"
#include "platform/core/headless_host.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

// A whole number of milliseconds above 0.
std::optional<std::chrono::milliseconds> read_milliseconds(const char* text) {
  long long value = 0;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, value);
  if (error != std::errc() || last != end || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

int app_main(int argc, char** argv) {
  std::filesystem::path tools_dir = current_executable_dir();
  // Tests shorten the tool limits so that a stalled tool is seen in seconds.
  ToolLimits limits;
  // A folder given on the command line is the only one looked in.
  std::filesystem::path fallback_dir = system_tools_dir();
  std::vector<std::string> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    std::optional<std::chrono::milliseconds> limit;
    if (std::strcmp(argv[i], "--tools") == 0 && i + 1 < argc) {
      tools_dir = argv[++i];
      fallback_dir.clear();
    } else if (std::strcmp(argv[i], "--run-limit") == 0 && i + 1 < argc && (limit = read_milliseconds(argv[i + 1]))) {
      limits.run = *limit;
      ++i;
    } else if (std::strcmp(argv[i], "--stall-limit") == 0 && i + 1 < argc && (limit = read_milliseconds(argv[i + 1]))) {
      limits.stall = *limit;
      ++i;
    } else {
      std::fprintf(stderr, "usage: torvel-ipc [--tools DIR] [--run-limit MS] [--stall-limit MS]\n");
      return 2;
    }
  }
  // A child that dies must not take us down when we write to its stdin.
  std::signal(SIGPIPE, SIG_IGN);
  static LineWriter out;
  static App app(HeadlessHost::event_sink(out), tools_dir, args, fallback_dir);
  app.set_tool_limits(limits);
  static HeadlessHost host(out);
  run(app, host);
}

}  // namespace torvel

int main(int argc, char** argv) { return torvel::app_main(argc, argv); }
