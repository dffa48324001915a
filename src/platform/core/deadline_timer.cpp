/*
 * Runs a callback on its own thread when a deadline passes unless the object is destroyed first;
 * the destructor and `fired` share one mutex with that thread.
 */
#include "platform/core/deadline_timer.h"

namespace torvel {

DeadlineTimer::DeadlineTimer(std::chrono::steady_clock::duration after, std::function<void()> on_expiry)
    : thread_([this, on_expiry = std::move(on_expiry), deadline = std::chrono::steady_clock::now() + after] {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_until returns false only when the deadline passes with
        // `finished_` still false, so an earlier destructor prevents the callback. `on_expiry`
        // runs with `mutex_` held, so `fired` and the destructor wait for it.
        if (!changed_.wait_until(lock, deadline, [&] { return finished_; })) {
          fired_ = true;
          on_expiry();
        }
      }) {}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  // A thread already in `on_expiry` ignores this wakeup; `join` then waits for the callback to
  // return.
  changed_.notify_all();
  thread_.join();
}

bool DeadlineTimer::fired() {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace torvel
