// torvel-ipc: the back end without a window, driven over standard input and
// output. Used by tests, benchmarks and acceptance checks.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "lib/run.h"
#include "platform/core/headless_host.h"
#include "utils/tool_paths.h"

namespace torvel {

int app_main(int argc, char** argv) {
  std::filesystem::path tools_dir = current_executable_dir();
  // A folder given on the command line is the only one looked in.
  std::filesystem::path fallback_dir = system_tools_dir();
  std::vector<std::string> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tools") == 0 && i + 1 < argc) {
      tools_dir = argv[++i];
      fallback_dir.clear();
    } else {
      std::fprintf(stderr, "usage: torvel-ipc [--tools DIR]\n");
      return 2;
    }
  }
  // A child that dies must not take us down when we write to its stdin.
  std::signal(SIGPIPE, SIG_IGN);
  static LineWriter out;
  static App app(HeadlessHost::event_sink(out), tools_dir, args, fallback_dir);
  static HeadlessHost host(out);
  run(app, host);
}

}  // namespace torvel

int main(int argc, char** argv) { return torvel::app_main(argc, argv); }
