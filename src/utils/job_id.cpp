/*
 * Builds job ids from the wall clock and one process-wide counter, which alone keeps ids apart
 * when jobs start in the same millisecond.
 */
#include "utils/job_id.h"

#include <atomic>
#include <chrono>

namespace torvel {

namespace {
std::atomic<std::uint64_t> job_counter{1};
}  // namespace

std::string format_job_id(std::int64_t unix_ms, std::uint64_t number) {
  return "convert-" + std::to_string(unix_ms < 0 ? 0 : unix_ms) + "-" + std::to_string(number);
}

std::string next_job_id() {
  // Relaxed: only each number's uniqueness matters.
  const std::uint64_t number = job_counter.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return format_job_id(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), number);
}

}  // namespace torvel
