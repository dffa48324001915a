// Drives a `torvel-ipc` process line by line, as the front end would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/child_process.h"

namespace torvel::testing {

using Json = nlohmann::json;

struct IpcOptions {
  std::optional<std::filesystem::path> tools_dir;  // --tools DIR
  // Extra environment, NAME=VALUE (XDG_DATA_HOME and the like).
  std::vector<std::string> environment;
  // More arguments of torvel-ipc (--stall-limit MS and the like).
  std::vector<std::string> args = {};
  // The torvel-ipc to start; empty: the built one in bin_dir().
  std::optional<std::filesystem::path> program = std::nullopt;
};

class IpcClient {
 public:
  explicit IpcClient(IpcOptions options = {});
  ~IpcClient();

  // Sends a call; returns its id.
  int call(const std::string& cmd, const Json& args);
  int call_bytes(const std::string& cmd, const std::string& base64);
  void send_raw(const std::string& line);

  // The answer line of call `id` ({"id":..,"ok":..} or {"id":..,"err":..}).
  Json wait_reply(int id, std::chrono::seconds timeout = std::chrono::seconds(120));
  // Sends and waits.
  Json request(const std::string& cmd, const Json& args, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return wait_reply(call(cmd, args), timeout);
  }

  // Every event so far, in order ({"event":..,"payload":..}).
  std::vector<Json> events() const;
  std::vector<Json> events_named(const std::string& name) const;
  // Waits until an event with this name has arrived (`count` of them).
  bool wait_event(const std::string& name, std::size_t count = 1,
                  std::chrono::seconds timeout = std::chrono::seconds(120));
  // Every output line, in order.
  std::vector<Json> lines() const;
  // The same lines as the host wrote them.
  std::vector<std::string> raw_lines() const;

  // The torvel-ipc process (for a test that kills it).
  int pid() const { return pid_; }

  // Closes standard input and waits for the exit code.
  std::optional<int> finish(std::chrono::seconds timeout = std::chrono::seconds(120));

 private:
  void read_loop();

  int next_id_ = 1;
  int stdin_fd_ = -1;
  int pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
  std::vector<std::string> raw_lines_;
  std::map<int, Json> replies_;
  bool ended_ = false;
  std::optional<int> exit_code_;
  int stdout_fd_ = -1;
};

// The folder of the built executables and tool links.
std::filesystem::path bin_dir();

}  // namespace torvel::testing
