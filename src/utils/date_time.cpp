#include "utils/date_time.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "utils/civil_time.h"

namespace torvel {

LocalDateTime to_local(Instant instant) {
  LocalDateTime local{instant.unix_seconds, instant.nanoseconds, 0};
  const std::time_t seconds = static_cast<std::time_t>(instant.unix_seconds);
  std::tm parts{};
  // Years the C library cannot represent keep offset 0 rather than failing.
  if (::localtime_r(&seconds, &parts) != nullptr) {
    local.utc_offset_seconds = static_cast<std::int32_t>(parts.tm_gmtoff);
  }
  return local;
}

LocalDateTime add_seconds(const LocalDateTime& value, double seconds) {
  if (!std::isfinite(seconds)) return value;
  // Keeps the sum within what the record can hold; far beyond any video.
  constexpr double limit = 1e15;
  seconds = std::fmax(-limit, std::fmin(limit, seconds));
  double whole = std::floor(seconds);
  auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9)) + value.nanoseconds;
  auto secs = value.unix_seconds + static_cast<std::int64_t>(whole) + nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  return LocalDateTime{secs, static_cast<std::uint32_t>(nanos), value.utc_offset_seconds};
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

std::optional<Instant> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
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
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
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
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // A leap second (:60) counts as the first instant of the next minute.
  const std::int64_t local_seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{local_seconds - offset, nanos};
}

}  // namespace torvel
