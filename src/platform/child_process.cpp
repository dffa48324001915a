/*
 * Starts tool programs with posix_spawn and reports on them in two ways. `spawn_child` wires three
 * close-on-exec pipes to the child and returns a handle that owns the stdin write end and a pidfd,
 * plus an event stream fed by a detached thread that runs one reader per output pipe and then
 * reaps the child. `run_to_completion` instead polls both output pipes on the calling thread,
 * collects them whole and reaps the child before returning. Both go through `start`, which checks
 * the strings, resets the child's signal state and opens the pidfd.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/app.h"
#include "platform/file_system.h"

// The parent's environment, which `start` passes unchanged to every child.
extern char** environ;

namespace torvel {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Resets `fd` to -1, so a second call on the same variable does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec, so that no other child we start inherits this pipe and
  // keeps it open after its own child has ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error_text(errno));
  return Pipe{fds[0], fds[1]};
}

// The pid is used to reap the child and the pidfd to signal it.
struct Started {
  pid_t pid;
  int pidfd;
};

// Starts `command` with the given descriptors as its standard streams.
std::expected<Started, std::string> start(const ChildCommand& command, int in, int out, int err) {
  // A NUL would cut the string short at `c_str()`, so the child would get a different program or
  // argument; such commands are refused before anything starts.
  if (path_has_nul(command.program)) return std::unexpected(std::string(kNulInPathError));
  for (const auto& arg : command.args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(std::string("argument contains a NUL byte"));
    }
  }
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers but does not write through them; the strings stay owned
  // by `command`.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0, 1 and 2 clears close-on-exec on those copies, so the child keeps exactly these
  // three pipe ends across exec.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The parent ignores SIGPIPE and an ignored signal survives exec, so the child gets SIGPIPE's
  // default back; its signal mask is emptied too, whatever the spawning thread blocked.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return std::unexpected(io_error_text(rc));

  // The child cannot be reaped before we wait for it, so this pidfd names it.
  const int pidfd = pidfd_open(pid);
  // Without a pidfd the child could not be signalled safely later, so it is killed and reaped
  // here, leaving no zombie.
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(io_error_text(error));
  }
  return Started{pid, pidfd};
}

// Blocks until `pid` ends, retrying on EINTR; `code` is set only for a normal exit and `signal`
// only for a death by signal.
ChildTerminated wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildTerminated done;
  if (WIFEXITED(status)) done.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
  return done;
}

// Reads `fd` to its end, handing each line (without its line feed) to `emit`;
// a last line without a line feed is handed over too.
template <typename Emit>
void read_lines(int fd, Emit emit, ChildEventStream& events) {
  // `pending` holds the bytes after the last line feed seen, so a line split across two reads is
  // emitted whole.
  std::string pending;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The lines gathered so far, an unfinished last one included, are still emitted after the
      // loop.
      events.push(ChildError{io_error_text(errno)});
      break;
    }
    if (n == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Example: pending "ab\ncd" emits "ab", leaves `start` at 3, and the erase keeps "cd" for the
    // next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(std::move(pending));
}

}  // namespace

void add_args(ChildCommand& command, std::initializer_list<std::string_view> args) {
  for (auto arg : args) command.args.emplace_back(arg);
}

void add_args(ChildCommand& command, const std::vector<std::string>& args) {
  command.args.insert(command.args.end(), args.begin(), args.end());
}

// Looks only in the runner's `tools_dir`; a missing or non-executable file fails with the text of
// `access`'s errno.
std::expected<ChildCommand, std::string> tool_command(App& app, std::string_view name) {
  const auto& runner = app.lookup_state<ChildProcessRunner>();
  auto program = runner.tools_dir / std::string(name);
  if (::access(program.c_str(), X_OK) != 0) {
    return std::unexpected("failed to find tool `" + std::string(name) + "`: " + io_error_text(errno));
  }
  return ChildCommand{std::move(program), {}};
}

ChildHandle::ChildHandle(int pid, int pidfd, int stdin_fd) : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd) {}

ChildHandle::~ChildHandle() {
  close_fd(stdin_fd_);
  close_fd(pidfd_);
}

// Signals through the pidfd rather than the pid, so a reused pid cannot be hit; ESRCH means the
// child already ended and counts as success.
std::expected<void, std::string> kill_child(ChildHandle& child) {
  if (pidfd_send_signal(child.pidfd_, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(io_error_text(errno));
  }
  return {};
}

// Also wakes a producer blocked in `push`. Returns empty only when the slot is empty and `close`
// has run; termination is pushed before `close`, so it is taken first.
std::optional<ChildEvent> ChildEventStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot_.has_value() || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<ChildEvent> event = std::move(slot_);
  slot_.reset();
  changed_.notify_all();
  return event;
}

// Blocks while the previous event is unread, so the output pipes stop draining while nobody calls
// `next`.
void ChildEventStream::push(ChildEvent event) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !slot_.has_value(); });
  slot_ = std::move(event);
  changed_.notify_all();
}

void ChildEventStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::expected<SpawnedChild, std::string> spawn_child(const ChildCommand& command) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) {
    close_fd(in->read), close_fd(in->write);
    return std::unexpected(out.error());
  }
  auto err = make_pipe();
  if (!err) {
    close_fd(in->read), close_fd(in->write), close_fd(out->read), close_fd(out->write);
    return std::unexpected(err.error());
  }
  auto started = start(command, in->read, out->write, err->write);
  // The parent's copies of the child's ends are closed whether or not the start worked; otherwise
  // the output pipes would never reach end of file.
  close_fd(in->read);
  close_fd(out->write);
  close_fd(err->write);
  if (!started) {
    close_fd(in->write), close_fd(out->read), close_fd(err->read);
    return std::unexpected(started.error());
  }

  auto handle = std::make_shared<ChildHandle>(started->pid, started->pidfd, in->write);
  auto events = std::make_shared<ChildEventStream>();
  const pid_t pid = started->pid;
  const int out_fd = out->read;
  const int err_fd = err->read;
  // The detached thread keeps the stream alive through its shared pointer after the caller drops
  // `SpawnedChild`. The inner lambdas capture this lambda's copies by reference, which stays valid
  // because both readers are joined before it returns.
  std::thread([events, pid, out_fd, err_fd] {
    std::thread out_reader([&] {
      read_lines(out_fd, [&](std::string line) { events->push(ChildStdout{std::move(line)}); }, *events);
      ::close(out_fd);
    });
    std::thread err_reader([&] {
      read_lines(err_fd, [&](std::string line) { events->push(ChildStderr{std::move(line)}); }, *events);
      ::close(err_fd);
    });
    ChildTerminated done = wait_for(pid);
    // Termination comes after the last line of both streams.
    out_reader.join();
    err_reader.join();
    events->push(done);
    events->close();
  }).detach();
  return SpawnedChild{std::move(handle), std::move(events)};
}

std::expected<ChildOutput, std::string> run_to_completion(const ChildCommand& command) {
  // A tool that reads stdin sees end of file at once instead of blocking.
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) return std::unexpected(io_error_text(errno));
  auto out = make_pipe();
  if (!out) {
    ::close(null_in);
    return std::unexpected(out.error());
  }
  auto err = make_pipe();
  if (!err) {
    ::close(null_in), close_fd(out->read), close_fd(out->write);
    return std::unexpected(err.error());
  }
  auto started = start(command, null_in, out->write, err->write);
  ::close(null_in);
  close_fd(out->write);
  close_fd(err->write);
  if (!started) {
    close_fd(out->read), close_fd(err->read);
    return std::unexpected(started.error());
  }

  ChildOutput result;
  // Both pipes are drained together, so a child filling one never blocks while this thread waits
  // on the other; stream `i` goes to `sinks[i]`.
  std::array<pollfd, 2> fds{{{out->read, POLLIN, 0}, {err->read, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  std::array<char, 65536> buffer;
  std::string read_error;
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = io_error_text(errno);
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) read_error = io_error_text(errno);
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Reaped only after both pipes are closed or polling broke off.
  const ChildTerminated done = wait_for(started->pid);
  ::close(started->pidfd);
  // A read error wins over the exit status; `exit_code` stays empty after a death by signal.
  if (!read_error.empty()) return std::unexpected(read_error);
  result.exit_code = done.code;
  return result;
}

}  // namespace torvel
