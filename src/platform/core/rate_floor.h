// The slowest a download may arrive: at least `min_rate` bytes a second
// averaged over every span of `window` within it, so that a server sending
// a few bytes now and then cannot keep a download going without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace torvel {

class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // `start`: when the body began to arrive; the first span ends `window`
  // after it.
  RateFloor(std::uint64_t min_rate, std::chrono::milliseconds window, Clock::time_point start);

  // Records `bytes` (0 at the body's end) arriving at `now`, which never goes
  // back. False when a span that ended by `now` carried less than the floor:
  // the bytes before `now` are weighed first, as nothing arrived between
  // them and `now`.
  [[nodiscard]] bool arrived(std::uint64_t bytes, Clock::time_point now);

 private:
  std::uint64_t floor_bytes_;  // the least a whole window must carry
  Clock::duration window_;
  Clock::time_point start_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> recent_;  // arrivals within the last window
  std::uint64_t recent_bytes_ = 0;
};

}  // namespace torvel
