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
#include <atomic>
#include <cerrno>
#include <charconv>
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

// What a process has read and written so far, all its threads together
// (/proc/PID/io); empty when the system does not say.
std::optional<std::uint64_t> io_bytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 512> buffer;
  ssize_t n;
  while ((n = ::read(fd.get(), buffer.data(), buffer.size())) < 0 && errno == EINTR) {
  }
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  std::uint64_t total = 0;
  int found = 0;
  for (const std::string_view key : {std::string_view("rchar: "), std::string_view("wchar: ")}) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    std::uint64_t value = 0;
    const char* first = text.data() + at + key.size();
    if (std::from_chars(first, text.data() + text.size(), value).ec != std::errc()) continue;
    total += value;
    ++found;
  }
  if (found == 0) return std::nullopt;
  return total;
}

// Whether a child still shows signs of work: bytes on its output pipes, or
// growth of what it has read and written. A child whose counters cannot be
// read is never taken for stalled by its silence alone, so that a long
// remux, which prints nothing, is not stopped.
class WorkWatch {
 public:
  using Clock = std::chrono::steady_clock;

  WorkWatch(pid_t pid, std::chrono::milliseconds limit)
      : pid_(pid), limit_(limit), last_io_(io_bytes(pid)), last_sign_(Clock::now()), last_output_(ticks(last_sign_)) {}

  // From the reader threads.
  void saw_output() { last_output_.store(ticks(Clock::now()), std::memory_order_relaxed); }

  // Looks at the counters (at most once per look interval); true once the
  // child has shown no sign of work for the limit.
  [[nodiscard]] bool stalled() {
    const auto now = Clock::now();
    if (now - last_look_ >= look_interval()) {
      last_look_ = now;
      const auto io = io_bytes(pid_);
      if (io && io != last_io_) last_sign_ = now;
      last_io_ = io;
    }
    if (!last_io_) return false;
    const auto output = Clock::time_point(Clock::duration(last_output_.load(std::memory_order_relaxed)));
    return now - std::max(last_sign_, output) > limit_;
  }

  // How long a waiting caller may sleep before it looks again.
  [[nodiscard]] std::chrono::milliseconds look_interval() const {
    return std::clamp(limit_ / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  }

 private:
  static Clock::rep ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

  pid_t pid_;
  std::chrono::milliseconds limit_;
  std::optional<std::uint64_t> last_io_;
  Clock::time_point last_sign_;
  Clock::time_point last_look_ = Clock::now();
  std::atomic<Clock::rep> last_output_;
};

// Waits for the child behind `pidfd` to end, killing it once `watch` finds
// it stalled; true when it was killed for that.
bool wait_watching(int pidfd, WorkWatch& watch) {
  bool stalled = false;
  pollfd exited{pidfd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&exited, 1, stalled ? -1 : static_cast<int>(watch.look_interval().count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return stalled;
    if (!stalled && watch.stalled()) {
      stalled = true;
      (void)pidfd_send_signal(pidfd, SIGKILL);
    }
  }
}

// Reads `fd` to its end, handing each line (without its line feed) to `emit`;
// a last line without a line feed is handed over too. `saw` is called for
// every piece read, whole line or not.
template <typename Emit, typename Saw>
void read_lines(int fd, Emit emit, Saw saw, ChildEventStream& events) {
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
    saw();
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
  const auto command_for = [&](std::filesystem::path program) {
    ChildCommand command{std::move(program), {}, runner.limits.run};
    command.stall_limit = runner.limits.stall;
    return command;
  };
  auto program = runner.tools_dir / std::string(name);
  if (::access(program.c_str(), X_OK) == 0) return command_for(std::move(program));
  if (runner.system_tools_dir.empty()) {
    return std::unexpected("failed to find tool `" + std::string(name) + "`: " + io_error_text(errno));
  }
  auto system_program = runner.system_tools_dir / std::string(name);
  if (::access(system_program.c_str(), X_OK) == 0) return command_for(std::move(system_program));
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
      // The handle takes the pidfd; the watch needs one of its own.
      UniqueFd watched_fd(ok && command.stall_limit ? ::fcntl(started->pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1);
      std::optional<WorkWatch> watch;
      if (watched_fd) watch.emplace(pid, *command.stall_limit);
      const auto saw = [&watch] {
        if (watch) watch->saw_output();
      };
      {
        std::lock_guard lock(handshake->mutex);
        handshake->started = std::move(started);
      }
      handshake->done.notify_all();
      if (!ok) return;
      auto read_out = [&] {
        read_lines(
            out_fd.get(), [&](std::string line) { events->push(ChildStdout{std::move(line)}); }, saw, *events);
        out_fd.reset();
      };
      auto read_err = [&] {
        read_lines(
            err_fd.get(), [&](std::string line) { events->push(ChildStderr{std::move(line)}); }, saw, *events);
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
      const bool stalled = watch && wait_watching(watched_fd.get(), *watch);
      ChildTerminated done = wait_for(pid, listed);
      done.stalled = stalled;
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

std::string stalled_text(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  return program.filename().string() + " stopped responding: no sign of work for " + limit_text(limit);
}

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
  std::optional<WorkWatch> watch;
  if (command.stall_limit) watch.emplace(started->pid, *command.stall_limit);
  bool timed_out = false;
  bool stalled = false;
  // Kills the child when a limit is spent; otherwise how long the next wait
  // may be (-1: for ever).
  const auto limits_left = [&]() -> std::optional<int> {
    std::int64_t wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
      } else {
        wait_ms = std::min<std::int64_t>(left.count(), 1'000'000);
      }
    }
    if (!timed_out && watch) {
      if (watch->stalled()) {
        stalled = true;
      } else {
        const std::int64_t look = watch->look_interval().count();
        wait_ms = wait_ms < 0 ? look : std::min(wait_ms, look);
      }
    }
    if (timed_out || stalled) {
      (void)pidfd_send_signal(started->pidfd.get(), SIGKILL);
      return std::nullopt;
    }
    return static_cast<int>(wait_ms);
  };
  while (open_streams > 0) {
    const auto wait_ms = limits_left();
    if (!wait_ms) break;
    const int ready = ::poll(fds.data(), fds.size(), *wait_ms);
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
        if (watch) watch->saw_output();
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
  // A child may close both outputs and go on running: the limits hold for
  // its end as well.
  if ((limited || watch) && !timed_out && !stalled) {
    pollfd exited{started->pidfd.get(), POLLIN, 0};
    for (;;) {
      const auto wait_ms = limits_left();
      if (!wait_ms) break;
      const int ready = ::poll(&exited, 1, *wait_ms);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
  const ChildTerminated done = wait_for(started->pid, started->listed);
  started->pidfd.reset();
  if (timed_out) {
    return std::unexpected(command.program.filename().string() + " did not finish within " +
                           limit_text(*command.time_limit));
  }
  if (stalled) return std::unexpected(stalled_text(command.program, *command.stall_limit));
  if (!read_error.empty()) return std::unexpected(read_error);
  result.exit_code = done.code;
  return result;
}

void end_all_children() { running_children().kill_all(); }

}  // namespace torvel
