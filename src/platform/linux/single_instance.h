// One running instance per user: an flock on "<identifier>-sim" marks the
// running instance, which listens on the Unix socket "<identifier>-siw"
// (mode 0600, peer uid checked). A second launch sends its working folder
// and arguments there in one hand-over message and waits for the answer.
//
// A frame is the tag, the data length, the data and then the launch's id.
// The id sits outside the counted data, so tag and data stay as they were
// and an instance that reads only tag and data still serves the frame.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace torvel {

inline constexpr std::uint32_t hand_over_tag = 1542;

struct HandOver {
  std::string cwd;                // empty when unknown or not valid text
  std::vector<std::string> args;  // program first
};

// The data of a hand-over: the working folder and each argument, each
// ended by a NUL byte. A NUL cannot occur inside a path or an argument, so
// no "|" (or anything else) inside them can shift the split.
[[nodiscard]] std::string encode_hand_over(const HandOver& hand_over);
// Invalid UTF-8 becomes U+FFFD; a missing final NUL is tolerated.
[[nodiscard]] HandOver decode_hand_over(std::string_view data);

// Random, made once per launch and sent with each attempt of its hand-over:
// an attempt that timed out at the sender may still be read later, and the
// id lets the running instance answer the retry without handling it again.
using LaunchId = std::array<std::uint8_t, 16>;
[[nodiscard]] std::expected<LaunchId, std::string> new_launch_id();

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, else GLib's
// per-user fallback.
[[nodiscard]] std::filesystem::path single_instance_dir();

// This launch's hand-over: the current folder and `args`.
[[nodiscard]] HandOver this_launch(const std::vector<std::string>& args);

class SingleInstanceGuard {
 public:
  enum class Role {
    running,      // this process holds the lock and listens for hand-overs
    handed_over,  // another instance took the hand-over: exit 0
  };

  // Takes the lock or hands `mine` over. While another process holds the
  // lock, this launch never runs on as an instance of its own: it retries
  // the hand-over (and the lock, which may come free) for up to `wait`, and
  // then fails. Call before any window exists.
  [[nodiscard]] static std::expected<SingleInstanceGuard, std::string> acquire(
      const std::filesystem::path& folder, const std::string& identifier, const HandOver& mine,
      std::chrono::milliseconds wait = std::chrono::seconds(30));
  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  ~SingleInstanceGuard();

  [[nodiscard]] Role role() const { return role_; }
  // The listening socket (running role only).
  [[nodiscard]] int listen_fd() const { return listen_fd_.get(); }

  // Waits (a few seconds at most) for one connection on the listening socket
  // and reads its message, all within a short limit per connection. A peer
  // of another user is dropped unanswered. A tag other than 1542 is answered
  // without calling `handle`; so is a launch handled lately (its id is among
  // the last `remembered_launches`). A peer that has gone before its
  // hand-over is handled gave up and tries again: it is not handled.
  void accept_one(const std::function<void(const HandOver&)>& handle) const;

  // Serves the hand-overs on a thread of its own, so that no peer can hold
  // up the window's thread. Connections are read side by side, each within
  // the short limit, at most `max_open` at once (a new one drops the
  // oldest), so that idle peers never hold up a launch. `handle` runs on
  // that thread. Running role only.
  [[nodiscard]] std::expected<void, std::string> serve(std::function<void(const HandOver&)> handle);

  // Ends the serving and closes the listening socket; the lock stays held
  // until the guard goes (or the process ends). A launch made meanwhile
  // cannot hand over to an instance that is ending: it waits for the lock.
  void stop_serving();

  static constexpr std::size_t remembered_launches = 256;
  static constexpr std::size_t max_open = 64;

 private:
  struct Server;
  class RecentLaunches;
  class FrameReader;
  SingleInstanceGuard(Role role, UniqueFd lock_fd, UniqueFd listen_fd);
  // Answers a whole frame, handling it when it is a hand-over not handled
  // before; one that finishes once `ending` is set goes unanswered.
  void answer_frame(int fd, const FrameReader& frame, const std::function<void(const HandOver&)>& handle,
                    const std::atomic<bool>* ending) const;
  // The serving thread's loop, until `wake_fd` is readable.
  void serve_connections(int wake_fd, const std::function<void(const HandOver&)>& handle,
                         const std::atomic<bool>& ending) const;
  Role role_;
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  std::unique_ptr<RecentLaunches> recent_;
  std::unique_ptr<Server> server_;
};

// Sends one framed message (tag, data length, data, launch id) to the
// socket at `path` and waits for the answer (a few seconds at most). Errors
// when nobody listens there or nobody answers.
[[nodiscard]] std::expected<std::uint32_t, std::string> send_hand_over_message(const std::filesystem::path& path,
                                                                               std::uint32_t tag, std::string_view data,
                                                                               const LaunchId& launch);

}  // namespace torvel
