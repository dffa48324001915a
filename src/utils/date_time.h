// Date-times as the jobs use them: an instant with the UTC offset that the
// local time-zone rules give for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

struct LocalDateTime {
  std::int64_t unix_seconds = 0;  // the instant, UTC
  std::uint32_t nanoseconds = 0;
  std::int32_t utc_offset_seconds = 0;  // local offset in force at that instant
};

struct Instant {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The instant with the local offset in force at it (daylight saving included).
[[nodiscard]] LocalDateTime to_local(Instant instant);

// How a length in seconds becomes whole microseconds.
enum class MicrosRounding {
  TowardZero,        // a conversion's end time: the duration truncated
  HalfAwayFromZero,  // a clip's two ends: the offsets rounded
};

// `start` moved by `seconds` as whole microseconds (saturating at the 64-bit
// limits; not a number moves nothing), in the local time of the resulting
// instant. The result is held to years 1 to 9999 so that an absurd length
// still gives a date-time that can be written.
[[nodiscard]] LocalDateTime shifted_local_time(const LocalDateTime& start, double seconds, MicrosRounding rounding);

// The instant in UTC as ffmpeg writes a creation time
// ("2024-03-05T14:07:12.250000Z"), to the microsecond.
[[nodiscard]] std::string utc_timestamp_text(Instant instant);

// RFC 3339 with a UTC offset ("2024-03-05T14:07:12.000000Z",
// "2024-03-05T15:07:12+01:00"); nothing when the text does not read.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace torvel
