#include "platform/core/rate_floor.h"

namespace torvel {

RateFloor::RateFloor(std::uint64_t min_rate, std::chrono::milliseconds window, Clock::time_point start)
    : floor_bytes_(min_rate * static_cast<std::uint64_t>(window.count()) / 1000), window_(window), start_(start) {}

bool RateFloor::arrived(std::uint64_t bytes, Clock::time_point now) {
  // Of the spans ending in the quiet time before `now`, the last one holds
  // the least.
  while (!recent_.empty() && recent_.front().first <= now - window_) {
    recent_bytes_ -= recent_.front().second;
    recent_.pop_front();
  }
  if (now - start_ >= window_ && recent_bytes_ < floor_bytes_) return false;
  if (bytes > 0) {
    recent_.emplace_back(now, bytes);
    recent_bytes_ += bytes;
  }
  return true;
}

}  // namespace torvel
