// A time limit watched from a thread of its own, for work that blocks the
// thread that started it (a child's output, a network read).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace torvel {

class DeadlineTimer {
 public:
  // Runs `on_expiry` on the timer's thread once `after` has passed, unless
  // the timer is destroyed first. Throws std::system_error when the thread
  // cannot be started.
  DeadlineTimer(std::chrono::steady_clock::duration after, std::function<void()> on_expiry);
  // Waits for the timer's thread, and so for a running `on_expiry`.
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // True once `on_expiry` has run or is running.
  [[nodiscard]] bool fired();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace torvel
