// Ending and restarting the program at the front end's request.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace torvel {

// The running executable's path, read from /proc/self/exe. Read it once, at
// start-up before anything else, and keep it: once an update has put a new
// file at that path, /proc/self/exe names the old, deleted one.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_executable_path();

// Replaces this process with a fresh start of `executable` (the path kept
// from start-up, never /proc/self/exe) with the same arguments; returns only
// when that fails, with the reason. Files and sockets opened close-on-exec
// (the single-instance lock among them) are released by the exec.
[[nodiscard]] std::string restart_process(const std::expected<std::filesystem::path, std::string>& executable,
                                          const std::vector<std::string>& args);

// Ends the process at once with `code`; running jobs are abandoned.
[[noreturn]] void exit_process(int code);

}  // namespace torvel
