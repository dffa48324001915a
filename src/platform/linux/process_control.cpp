/*
 * Finds the running program's path through the /proc/self/exe link, and either replaces the
 * process with that program by execv or exits. Both paths end all child processes and flush
 * standard output and error first, so buffered text is not lost when the process image goes away.
 */
#include "platform/core/process_control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/core/child_process.h"
#include "platform/core/file_system.h"

namespace torvel {

std::expected<std::filesystem::path, std::string> resolve_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot resolve the executable's path: " + io_error_text(error.value()));
  return path;
}

std::string restart_process(const std::expected<std::filesystem::path, std::string>& executable,
                            const std::vector<std::string>& args) {
  if (!executable) return "restart failed: " + executable.error();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // execv takes non-const char*; the strings stay alive and unchanged in args until the call.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The new program knows nothing of the old one's children.
  end_all_children();
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable->c_str(), argv.data());
  // Reached only when execv fails; errno still holds its error.
  return "restart failed: " + io_error_text(errno);
}

void exit_process(int code) {
  end_all_children();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace torvel
