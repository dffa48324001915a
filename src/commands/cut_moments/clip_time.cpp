#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "commands/cut_moments/clip_name.h"

namespace torvel {

namespace {

// Rounds half away from zero and saturates at the 64-bit limits (NaN as 0).
std::int64_t saturating_micros(double seconds) {
  const double micros = std::round(seconds * 1'000'000.0);
  if (std::isnan(micros)) return 0;
  if (micros >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (micros <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(micros);
}

}  // namespace

LocalDateTime clip_point_time(const LocalDateTime& creation_time, double offset_s) {
  // Seconds of 0001-01-01 and 9999-12-31T23:59:59 UTC.
  constexpr std::int64_t kMinSeconds = -62'135'596'800;
  constexpr std::int64_t kMaxSeconds = 253'402'300'799;
  const std::int64_t offset_us = saturating_micros(offset_s);
  // Whole seconds and microseconds apart, so that nothing here can overflow.
  std::int64_t seconds = offset_us / 1'000'000;
  std::int64_t micros = offset_us % 1'000'000 + static_cast<std::int64_t>(creation_time.nanoseconds / 1000);
  if (micros < 0) {
    micros += 1'000'000;
    seconds -= 1;
  } else if (micros >= 1'000'000) {
    micros -= 1'000'000;
    seconds += 1;
  }
  std::int64_t base = std::clamp(creation_time.unix_seconds, kMinSeconds, kMaxSeconds);
  seconds = std::clamp(base + seconds, kMinSeconds, kMaxSeconds);
  Instant instant{seconds, static_cast<std::uint32_t>(micros * 1000 + creation_time.nanoseconds % 1000)};
  return to_local(instant);
}

}  // namespace torvel
