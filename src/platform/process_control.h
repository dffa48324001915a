// Ending and restarting the program at the front end's request.
#pragma once

#include <string>
#include <vector>

namespace torvel {

// Replaces this process with a fresh start of the same executable
// (/proc/self/exe) and the same arguments; returns only when that fails,
// with the reason. Files and sockets opened close-on-exec (the
// single-instance lock among them) are released by the exec.
[[nodiscard]] std::string restart_process(const std::vector<std::string>& args);

// Ends the process at once with `code`; running jobs are abandoned.
[[noreturn]] void exit_process(int code);

}  // namespace torvel
