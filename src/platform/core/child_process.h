// Running the tool programs as child processes: argument lists only, never a
// shell. A sibling child never holds another child's pipe open, and a child
// that has ended is never mistaken for a new one when it is killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/tool_limits.h"

namespace torvel {

class App;

// A program and its arguments, built up before it runs.
struct ChildCommand {
  ChildCommand(std::filesystem::path program_path, std::vector<std::string> arguments = {},
               std::optional<std::chrono::milliseconds> limit = std::nullopt)
      : program(std::move(program_path)), args(std::move(arguments)), time_limit(limit) {}

  std::filesystem::path program;
  std::vector<std::string> args;
  // `run_to_completion` only: the child is killed once it has run this long.
  std::optional<std::chrono::milliseconds> time_limit;
  // The child is killed once it has shown no sign of work this long: no byte
  // on its output pipes and no growth of what it has read and written.
  std::optional<std::chrono::milliseconds> stall_limit;
  // "NAME=value" entries; empty: the program's own environment.
  std::optional<std::vector<std::string>> environment;
};

void add_args(ChildCommand& command, std::initializer_list<std::string_view> args);
void add_args(ChildCommand& command, const std::vector<std::string>& args);

// What the child-process facility knows: the folders of the tool programs
// and how long their runs may go on. Registered as state when the facility
// is initialised; `tool_command` finds it by type.
struct ChildProcessRunner {
  std::filesystem::path tools_dir;
  ToolLimits limits;
  // Where a tool missing from `tools_dir` is looked for next: the system's
  // for an installed program; empty for a host pointed at a folder of its own.
  std::filesystem::path system_tools_dir = {};
};

// A command for the tool program `name` ("ffmpeg", "ffprobe") in the tools
// folder, else in the system's, with the runner's limits as its
// `time_limit` and `stall_limit`; fails when the program is in neither. A
// run that reads a whole file drops the time limit and keeps the stall
// limit.
[[nodiscard]] std::expected<ChildCommand, std::string> tool_command(App& app, std::string_view name);

// "<program> stopped responding: no sign of work for N s", the failure of a
// child killed for its `stall_limit`.
[[nodiscard]] std::string stalled_text(const std::filesystem::path& program, std::chrono::milliseconds limit);

// Run-to-completion: standard input is /dev/null; both outputs are collected
// whole. `exit_code` is empty when the process ended by a signal. A child
// still running at the command's `time_limit` is killed and the run fails
// with "<program> did not finish within N s"; one that stalls for its
// `stall_limit` is killed and fails with `stalled_text`.
struct ChildOutput {
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};
[[nodiscard]] std::expected<ChildOutput, std::string> run_to_completion(const ChildCommand& command);

// One thing a running child reports. Lines are raw bytes without their line
// feed; the last line of a stream is reported even when it has no line feed.
struct ChildStdout {
  std::string line;
};
struct ChildStderr {
  std::string line;
};
struct ChildError {
  std::string text;
};
struct ChildTerminated {
  std::optional<int> code;  // empty when ended by a signal
  std::optional<int> signal;
  bool stalled = false;  // killed for the command's `stall_limit`
};
using ChildEvent = std::variant<ChildStdout, ChildStderr, ChildError, ChildTerminated>;

// The handle of a running child. It owns the write end of the child's
// standard input and the handle that signals it; dropping the last
// reference releases both and does not stop the program. Only `kill_child`
// stops it.
class ChildHandle {
 public:
  // The system's handles of the child.
  struct Os;
  ChildHandle(int pid, std::unique_ptr<Os> os);
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  ~ChildHandle();

  int pid() const { return pid_; }

 private:
  friend std::expected<void, std::string> kill_child(ChildHandle& child);
  int pid_;
  std::unique_ptr<Os> os_;
};

// Sends SIGKILL. A child that has already ended is not an error.
[[nodiscard]] std::expected<void, std::string> kill_child(ChildHandle& child);

// The events of one running child, in order. Holds one event at a time: the
// reader threads wait until the consumer has taken the previous one, so a
// consumer must read to the end (termination) to let the child finish.
// Termination is always the last event, after the last line of both streams.
class ChildEventStream {
 public:
  // Blocks until the next event; empty once termination has been taken.
  std::optional<ChildEvent> next();

  // Producer side (used by the runner's threads).
  void push(ChildEvent event);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ChildEvent> slot_;
  bool closed_ = false;
};

struct SpawnedChild {
  std::shared_ptr<ChildHandle> handle;
  std::shared_ptr<ChildEventStream> events;
};

// Starts the program with piped standard input, output and error. The
// command's `stall_limit` holds; its `time_limit` does not.
[[nodiscard]] std::expected<SpawnedChild, std::string> spawn_child(const ChildCommand& command);

// Every child ends with this program: it is started with the parent-death
// signal SIGKILL from a thread that outlives it (Linux sends the signal when
// the starting thread ends, not the process), so a kill of the program ends
// it too. The program's orderly exits call this as well: it kills every
// child still running.
void end_all_children();

}  // namespace torvel
