/*
 * Restarts the program by exec'ing /proc/self/exe with the given arguments, or ends it at once.
 * Both paths flush stdout and stderr first so buffered output is not lost.
 */
#include "platform/process_control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"

namespace torvel {

std::string restart_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());
  return "restart failed: " + io_error_text(errno);
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace torvel
