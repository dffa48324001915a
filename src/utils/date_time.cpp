/*
 * Converts between instants and local or UTC calendar time. to_local attaches the system's UTC
 * offset. shifted_local_time moves a local time by fractional seconds within years 1 to 9999.
 * utc_timestamp_text prints UTC text to the microsecond, and parse_rfc3339 reads RFC 3339 text
 * back into an instant. Calendar fields go through civil_time's day arithmetic, so only the offset
 * depends on the C library.
 */
#include "utils/date_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "utils/civil_time.h"

namespace torvel {

LocalDateTime to_local(Instant instant) {
  // The instant is kept as it is; only the offset comes from the local time zone.
  LocalDateTime local{instant.unix_seconds, instant.nanoseconds, 0};
  const std::time_t seconds = static_cast<std::time_t>(instant.unix_seconds);
  std::tm parts{};
  // Years the C library cannot represent keep offset 0 rather than failing.
  if (::localtime_r(&seconds, &parts) != nullptr) {
    local.utc_offset_seconds = static_cast<std::int32_t>(parts.tm_gmtoff);
  }
  return local;
}

namespace {

// Whole microseconds of `seconds`, saturating at the 64-bit limits; not a
// number gives 0.
std::int64_t whole_micros(double seconds, MicrosRounding rounding) {
  const double scaled = seconds * 1'000'000.0;
  // TowardZero cuts 1.9999999 µs to 1; otherwise the value rounds half away from zero.
  const double micros = rounding == MicrosRounding::TowardZero ? std::trunc(scaled) : std::round(scaled);
  if (std::isnan(micros)) return 0;
  // The 64-bit limits as doubles: values at or beyond them would not convert.
  if (micros >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (micros <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(micros);
}

}  // namespace

LocalDateTime shifted_local_time(const LocalDateTime& start, double seconds, MicrosRounding rounding) {
  // Seconds of 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t FIRST_SECOND = -62'135'596'800;
  constexpr std::int64_t LAST_SECOND = 253'402'300'799;
  const std::int64_t offset_us = whole_micros(seconds, rounding);
  // Whole seconds and microseconds apart, so that nothing here can overflow.
  std::int64_t whole = offset_us / 1'000'000;
  // Example: a shift of -0.9 s from a start with 0 ns gives whole 0 and micros -900,000, which
  // borrows to whole -1 and micros 100,000.
  std::int64_t micros = offset_us % 1'000'000 + static_cast<std::int64_t>(start.nanoseconds / 1000);
  if (micros < 0) {
    micros += 1'000'000;
    --whole;
  } else if (micros >= 1'000'000) {
    micros -= 1'000'000;
    ++whole;
  }
  std::int64_t moved = 0;
  // Saturates rather than wrapping; the range check below then pins the value to the first or last
  // second.
  if (__builtin_add_overflow(start.unix_seconds, whole, &moved)) {
    moved = whole < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  if (moved < FIRST_SECOND || moved > LAST_SECOND) {
    // Outside years 1..9999 the result stays at the nearest end, with no fraction.
    return to_local(Instant{moved < FIRST_SECOND ? FIRST_SECOND : LAST_SECOND, 0});
  }
  // The start's nanoseconds below a microsecond are kept, so a shift of 0 returns the start's
  // instant unchanged.
  return to_local(Instant{moved, static_cast<std::uint32_t>(micros * 1000 + start.nanoseconds % 1000)});
}

namespace {

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string utc_timestamp_text(Instant instant) {
  const std::int64_t days =
      instant.unix_seconds >= 0 ? instant.unix_seconds / 86400 : -((-instant.unix_seconds + 86399) / 86400);
  const std::int64_t second_of_day = instant.unix_seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%06uZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60), static_cast<unsigned>(instant.nanoseconds / 1000 % 1000000));
  return text;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year, month, day, hour, minute, second;
  // The fixed part is 19 characters, and the 'T' may be lower case.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The day is checked against its month, leap years included: 2023-02-29 fails and 2024-02-29
  // passes.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut to nanoseconds.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // A short fraction is scaled up: ".5" gives 500,000,000 ns.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  // A zone is required.
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Example: "+05:30" gives 19,800 s, which is subtracted to reach UTC.
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second (:60) counts as the first instant of the next minute.
  const std::int64_t local_seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{local_seconds - offset, nanos};
}

}  // namespace torvel
