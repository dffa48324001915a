/*
 * Turns ffmpeg progress readings into microseconds done per pass and a job percentage capped at
 * 100, and shapes numbers for progress JSON; a NaN from a zero divisor counts as finished.
 */
#include "utils/job_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvel {

double pass_current_us(const FfmpegProgress& progress, double weight_us, double size_bytes) {
  if (progress.ended()) return weight_us;
  double current = 0.0;
  if (progress.out_time_us >= 1.0) {
    current = std::min(progress.out_time_us, weight_us);
  } else {
    // A zero size gives infinity, clamped to 1, or NaN for 0/0, caught by the return.
    const double fraction = static_cast<double>(progress.total_size) / size_bytes;
    current = std::clamp(fraction, 0.0, 1.0) * weight_us;
  }
  return std::isnan(current) ? weight_us : current;
}

double job_percentage(double done_weight, double share, double total_weight) {
  const double value = (done_weight + share) / total_weight * 100.0;
  if (std::isnan(value)) return 100.0;
  return std::min(value, 100.0);
}

nlohmann::json done_payload(const std::string& job_id, bool cancelled) {
  nlohmann::json payload{{"job_id", job_id}, {"percentage", 100.0}, {"done", true}};
  if (cancelled) payload["cancelled"] = true;
  return payload;
}

nlohmann::json json_number(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

std::uint64_t byte_count(double size_bytes) {
  if (!(size_bytes > 0.0)) return 0;
  // That literal is 2^64 as a double; casting it or more is undefined, so the maximum is returned.
  if (size_bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(size_bytes);
}

}  // namespace torvel
