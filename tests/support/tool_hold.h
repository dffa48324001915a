// Holds a tool program a torvel-ipc runs (SIGSTOP, then SIGCONT), so that a
// test acts while a pass surely runs, however fast the machine is.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvel::testing {

// The program name and arguments of a running process.
using ProcessArgs = std::vector<std::string>;

// The children of `parent` that run a program named `name` ("ffmpeg").
[[nodiscard]] std::vector<pid_t> tool_children(pid_t parent, const std::string& name);

// Stops (SIGSTOP) the first child of `parent` named `name` whose arguments `wanted`
// accepts, once one runs; empty when none came within a minute. The search
// never sleeps: a pass on a tiny video lasts a fraction of a second.
[[nodiscard]] std::optional<pid_t> hold_tool(pid_t parent, const std::string& name,
                                             const std::function<bool(const ProcessArgs&)>& wanted);

// True once the process has ended (a zombie counts as ended); false when it
// still runs a minute later.
[[nodiscard]] bool ends_within_a_minute(pid_t pid);

}  // namespace torvel::testing
