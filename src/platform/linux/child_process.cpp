// Pipes are close-on-exec so that a sibling child never holds another
// child's pipe open, and a child is killed through its pidfd so that a pid
// reused after reaping is never signalled.
#include "platform/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/file_system.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace torvel {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec, so that no other child we start inherits this pipe and
  // keeps it open after its own child has ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Started {
  pid_t pid;
  UniqueFd pidfd;
  std::uint64_t listed;  // the token of `running_children`
};

// The children still running, by a pidfd of their own, so that an orderly
// exit can end them; a pidfd never names a reused pid.
class RunningChildren {
 public:
  // A token for `remove`; 0 when the child could not be listed (the
  // parent-death signal still ends it).
  std::uint64_t add(int pidfd) {
    UniqueFd own(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
    if (!own) return 0;
    std::lock_guard lock(mutex_);
    pidfds_.emplace(++last_token_, std::move(own));
    return last_token_;
  }
  void remove(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    pidfds_.erase(token);
  }
  void kill_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [key, own] : pidfds_) (void)pidfd_send_signal(own.get(), SIGKILL);
  }

 private:
  std::mutex mutex_;
  std::uint64_t last_token_ = 0;
  std::map<std::uint64_t, UniqueFd> pidfds_;
};

RunningChildren& running_children() {
  // Never destroyed: children may still end while the program exits.
  static RunningChildren* children = new RunningChildren;
  return *children;
}

// In the child, between vfork and exec: only system calls.
void make_standard(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);  // the pipe was close-on-exec
  } else {
    ::dup2(fd, target);
  }
}

// Starts `command` with the given descriptors as its standard streams. The
// child gets SIGKILL when the calling thread ends, so the caller must be a
// thread that outlives the child (one that waits for it).
std::expected<Started, std::string> start(const ChildCommand& command, int in, int out, int err) {
  if (path_has_nul(command.program)) return std::unexpected(std::string(kNulInPathError));
  for (const auto& arg : command.args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(std::string("argument contains a NUL byte"));
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const char* program = command.program.c_str();
  char* const* volatile arguments = argv.data();
  std::vector<char*> envp;
  if (command.environment) {
    for (const auto& entry : *command.environment) {
      if (entry.find('\0') != std::string::npos) {
        return std::unexpected(std::string("environment entry contains a NUL byte"));
      }
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
  }
  // volatile: held in memory, so the vfork child cannot clobber them.
  char* const* volatile environment = command.environment ? envp.data() : environ;

  // The vfork child shares our memory until it execs: no handler of ours
  // may run in it, so every signal stays blocked until it has reset them.
  sigset_t all, previous, none;
  sigfillset(&all);
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  volatile int exec_error = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) != 0) continue;
      if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && signal != SIGPIPE)) continue;
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      ::sigaction(signal, &action, nullptr);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    make_standard(in, 0);
    make_standard(out, 1);
    make_standard(err, 2);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, arguments, environment);
    exec_error = errno;
    ::_exit(127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(io_error_text(fork_error));
  if (exec_error != 0) {
    const int error = exec_error;
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(io_error_text(error));
  }

  // The child cannot be reaped before we wait for it, so this pidfd names it.
  UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(io_error_text(error));
  }
  const std::uint64_t listed = running_children().add(pidfd.get());
  return Started{pid, std::move(pidfd), listed};
}

ChildTerminated wait_for(pid_t pid, std::uint64_t listed) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A kill through a pidfd of a reaped child reaches nobody, so the order
  // does not matter.
  running_children().remove(listed);
  ChildTerminated done;
  if (WIFEXITED(status)) done.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) done.signal = WTERMSIG(status);
  return done;
}

// Reads `fd` to its end, handing each line (without its line feed) to `emit`;
// a last line without a line feed is handed over too.
template <typename Emit>
void read_lines(int fd, Emit emit, ChildEventStream& events) {
  std::string pending;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      events.push(ChildError{io_error_text(errno)});
      break;
    }
    if (n == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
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

std::expected<ChildCommand, std::string> tool_command(App& app, std::string_view name) {
  const auto& runner = app.lookup_state<ChildProcessRunner>();
  auto program = runner.tools_dir / std::string(name);
  if (::access(program.c_str(), X_OK) == 0) return ChildCommand{std::move(program), {}, runner.run_limit};
  if (runner.system_tools_dir.empty()) {
    return std::unexpected("failed to find tool `" + std::string(name) + "`: " + io_error_text(errno));
  }
  auto system_program = runner.system_tools_dir / std::string(name);
  if (::access(system_program.c_str(), X_OK) == 0) {
    return ChildCommand{std::move(system_program), {}, runner.run_limit};
  }
  return std::unexpected("failed to find tool `" + std::string(name) + "` beside the program or in " +
                         runner.system_tools_dir.string() + ": `ffmpeg` must be installed");
}

struct ChildHandle::Os {
  UniqueFd pidfd;
  UniqueFd stdin_fd;
};

ChildHandle::ChildHandle(int pid, std::unique_ptr<Os> os) : pid_(pid), os_(std::move(os)) {}
ChildHandle::~ChildHandle() = default;

std::expected<void, std::string> kill_child(ChildHandle& child) {
  if (pidfd_send_signal(child.os_->pidfd.get(), SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(io_error_text(errno));
  }
  return {};
}

std::optional<ChildEvent> ChildEventStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot_.has_value() || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<ChildEvent> event = std::move(slot_);
  slot_.reset();
  changed_.notify_all();
  return event;
}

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
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  // The thread that waits for the child also starts it, so that the
  // parent-death signal comes only when the child has ended or the program
  // has.
  struct Handshake {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<Started, std::string>> started;
  };
  auto handshake = std::make_shared<Handshake>();
  auto events = std::make_shared<ChildEventStream>();
  try {
    // The child's ends and the read ends belong to the thread; when it
    // cannot be started, they close here.
    std::thread([handshake, events, command, in_fd = std::move(in->read), out_fd = std::move(out->read),
                 err_fd = std::move(err->read), out_write = std::move(out->write),
                 err_write = std::move(err->write)]() mutable {
      auto started = start(command, in_fd.get(), out_write.get(), err_write.get());
      in_fd.reset();
      out_write.reset();
      err_write.reset();
      const bool ok = started.has_value();
      const pid_t pid = ok ? started->pid : 0;
      const std::uint64_t listed = ok ? started->listed : 0;
      {
        std::lock_guard lock(handshake->mutex);
        handshake->started = std::move(started);
      }
      handshake->done.notify_all();
      if (!ok) return;
      auto read_out = [&] {
        read_lines(
            out_fd.get(), [&](std::string line) { events->push(ChildStdout{std::move(line)}); }, *events);
        out_fd.reset();
      };
      auto read_err = [&] {
        read_lines(
            err_fd.get(), [&](std::string line) { events->push(ChildStderr{std::move(line)}); }, *events);
        err_fd.reset();
      };
      std::optional<std::thread> out_reader;
      std::optional<std::thread> err_reader;
      try {
        out_reader.emplace(read_out);
        err_reader.emplace(read_err);
      } catch (const std::system_error& error) {
        // Unread, a full pipe would stall the child: it is stopped (not yet
        // reaped, so the pid is still its own) and its run fails with the
        // reason; what it wrote is read here.
        ::kill(pid, SIGKILL);
        events->push(ChildError{io_error_text(error.code().value())});
        if (!out_reader) read_out();
        read_err();
      }
      ChildTerminated done = wait_for(pid, listed);
      // Termination comes after the last line of both streams.
      if (out_reader) out_reader->join();
      if (err_reader) err_reader->join();
      events->push(done);
      events->close();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(io_error_text(error.code().value()));
  }
  std::unique_lock lock(handshake->mutex);
  handshake->done.wait(lock, [&] { return handshake->started.has_value(); });
  auto& started = *handshake->started;
  if (!started) return std::unexpected(started.error());
  auto handle = std::make_shared<ChildHandle>(started->pid, std::make_unique<ChildHandle::Os>(ChildHandle::Os{
                                                                std::move(started->pidfd), std::move(in->write)}));
  return SpawnedChild{std::move(handle), std::move(events)};
}

namespace {

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::expected<ChildOutput, std::string> run_to_completion(const ChildCommand& command) {
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return std::unexpected(io_error_text(errno));
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto started = start(command, null_in.get(), out->write.get(), err->write.get());
  null_in.reset();
  out->write.reset();
  err->write.reset();
  if (!started) return std::unexpected(started.error());

  ChildOutput result;
  std::array<UniqueFd*, 2> streams{&out->read, &err->read};
  std::array<pollfd, 2> fds{{{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  std::array<char, 65536> buffer;
  std::string read_error;
  int open_streams = 2;
  using Clock = std::chrono::steady_clock;
  // No std::optional of the time point: g++ 12 takes its value for unset
  // where it is read (GCC bug 80635).
  const bool limited = command.time_limit.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *command.time_limit : Clock::time_point::max();
  bool timed_out = false;
  while (open_streams > 0) {
    int wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        (void)pidfd_send_signal(started->pidfd.get(), SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready == 0) continue;
    if (ready < 0) {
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
        streams[i]->reset();
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // Closed before the wait: a child still writing then gets a broken pipe
  // instead of a full one.
  for (UniqueFd* stream : streams) stream->reset();
  // A child may close both outputs and go on running: the limit holds for
  // its end as well.
  if (limited && !timed_out) {
    pollfd exited{started->pidfd.get(), POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        (void)pidfd_send_signal(started->pidfd.get(), SIGKILL);
        break;
      }
      const int ready = ::poll(&exited, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
  const ChildTerminated done = wait_for(started->pid, started->listed);
  started->pidfd.reset();
  if (timed_out) {
    return std::unexpected(command.program.filename().string() + " did not finish within " +
                           limit_text(*command.time_limit));
  }
  if (!read_error.empty()) return std::unexpected(read_error);
  result.exit_code = done.code;
  return result;
}

void end_all_children() { running_children().kill_all(); }

}  // namespace torvel
