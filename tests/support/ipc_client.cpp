/*
 * Starts torvel-ipc with pipes on its standard input and output, sends one JSON call per line, and
 * collects every output line on a reader thread. The reader stores parsed lines, raw text and
 * replies keyed by id under one mutex and signals a condition variable. wait_reply, wait_event and
 * finish wait on that condition variable, and ended_ marks the end of output. finish closes input,
 * waits for the host and reaps it; the destructor does the same when finish was never called.
 */
#include "ipc_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace torvel::testing {

std::filesystem::path bin_dir() { return TORVEL_TEST_BIN_DIR; }

IpcClient::IpcClient(IpcOptions options) {
  int in[2], out[2];
  // O_CLOEXEC keeps all four pipe ends out of the child. The dup2 actions then give it only the
  // read end of one pipe as stdin and the write end of the other as stdout, since dup2 clears the
  // flag on the copy.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args{options.program.value_or(bin_dir() / "torvel-ipc").string()};
  if (options.tools_dir) {
    args.push_back("--tools");
    args.push_back(options.tools_dir->string());
  }
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (const auto& extra : options.environment) {
    // The prefix keeps the '=' so that replacing FOO=1 does not also drop FOOBAR.
    const auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_storage, [&](const std::string& e) { return e.starts_with(name); });
    env_storage.push_back(extra);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start torvel-ipc");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // These are the parent's own ends. Closing the child's ends above lets the reader see end of
  // file once the host exits.
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  reader_ = std::thread([this] { read_loop(); });
}

IpcClient::~IpcClient() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (!exit_code_) {
    // A test that failed early: do not leave the host running.
    std::unique_lock lock(mutex_);
    // Closing input above is the host's signal to end. It gets five seconds to do so before it is
    // killed.
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; })) {
      ::kill(pid_, SIGKILL);
    }
  }
  if (reader_.joinable()) reader_.join();
  // When exit_code_ is set, finish() has already reaped the host.
  if (pid_ > 0 && !exit_code_) ::waitpid(pid_, nullptr, 0);
  ::close(stdout_fd_);
}

void IpcClient::read_loop() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string text = pending.substr(0, nl);
      // The line is parsed without exceptions, so a line that is not JSON is kept as a discarded
      // value and raw_lines() still shows it.
      Json line = Json::parse(text, nullptr, false);
      pending.erase(0, nl + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      raw_lines_.push_back(std::move(text));
      // Only objects with an integer id count as replies. A later line with the same id replaces
      // the earlier one.
      if (line.is_object() && line.contains("id") && line["id"].is_number_integer()) {
        replies_[line["id"].get<int>()] = line;
      }
      changed_.notify_all();
    }
  }
  // Reached on end of file or a read error, and wakes every waiter.
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void IpcClient::send_raw(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(stdin_fd_, data.data() + written, data.size() - written);
    if (n <= 0) throw std::runtime_error("write to torvel-ipc failed");
    written += static_cast<std::size_t>(n);
  }
}

int IpcClient::call(const std::string& cmd, const Json& args) {
  const int id = next_id_++;
  send_raw(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

int IpcClient::call_bytes(const std::string& cmd, const std::string& base64) {
  const int id = next_id_++;
  send_raw(Json{{"id", id}, {"cmd", cmd}, {"bytes", base64}}.dump());
  return id;
}

Json IpcClient::wait_reply(int id, std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also stops early when output ends. In that case the id may still be missing, which
  // the next check reports apart from a timeout.
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.contains(id) || ended_; })) {
    throw std::runtime_error("no reply to call " + std::to_string(id));
  }
  auto it = replies_.find(id);
  if (it == replies_.end()) throw std::runtime_error("torvel-ipc ended before answering " + std::to_string(id));
  return it->second;
}

std::vector<Json> IpcClient::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> IpcClient::raw_lines() const {
  std::lock_guard lock(mutex_);
  return raw_lines_;
}

std::vector<Json> IpcClient::events() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& line : lines_) {
    if (line.contains("event")) out.push_back(line);
  }
  return out;
}

std::vector<Json> IpcClient::events_named(const std::string& name) const {
  std::vector<Json> out;
  for (auto& e : events()) {
    if (e["event"] == name) out.push_back(e);
  }
  return out;
}

bool IpcClient::wait_event(const std::string& name, std::size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also stops when output ends. The second check, still run under the lock, turns that
  // case into false unless enough events had arrived.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& line : lines_) seen += line.contains("event") && line["event"] == name;
    return seen >= count || ended_;
  }) && [&] {
    std::size_t seen = 0;
    for (const auto& line : lines_) seen += line.contains("event") && line["event"] == name;
    return seen >= count;
  }();
}

std::optional<int> IpcClient::finish(std::chrono::seconds timeout) {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return ended_; })) {
      ::kill(pid_, SIGKILL);
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // A host ended by a signal, including the kill after a timeout, reports -1.
  exit_code_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
  return exit_code_;
}

}  // namespace torvel::testing
