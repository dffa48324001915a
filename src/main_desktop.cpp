// torvel: the desktop program. The window "main" shows the embedded front
// end in a WebKitGTK web view; the back end answers its commands.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "lib/run.h"
#include "packaged_context.h"
#include "platform/core/automation_flag.h"
#include "platform/core/process_control.h"
#include "platform/linux/desktop_host.h"
#include "platform/linux/startup_trace.h"
#include "utils/tool_paths.h"

namespace torvel {

int app_main(int argc, char** argv) {
  note_startup_stage("launch");
  // The updater's trial run of a new release asks this before installing
  // it: answered before any window, store or socket is opened.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", packaged_version());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // First of all: later, an update may have replaced the file at this path.
  auto executable = resolve_executable_path();
  std::vector<std::string> args(argv, argv + argc);
  DesktopOptions options;
  options.executable = executable;
  options.automation = has_automation_flag(args);
  // A child that dies must not take us down when we write to its stdin.
  std::signal(SIGPIPE, SIG_IGN);
  static DesktopHost host(options);
  static App app(host.event_sink(), executable ? executable->parent_path() : current_executable_dir(), args,
                 system_tools_dir());
  run(app, host);
}

}  // namespace torvel

int main(int argc, char** argv) { return torvel::app_main(argc, argv); }
