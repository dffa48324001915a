// Calendar arithmetic on the proleptic Gregorian calendar, independent of
// the C library's range.
#pragma once

#include <cstdint>

namespace torvel {

// A calendar date whose year may lie outside the C library's range, even before year 1.
struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

[[nodiscard]] constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

[[nodiscard]] constexpr int days_in_month(std::int64_t year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12, since it indexes the table directly.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01.
[[nodiscard]] constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years are counted from March, so a leap day ends its year; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so each era of 400 years starts on a multiple of 400.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  // Days before the month, counted from March: March 1 gives 0, January 1 gives 306.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 brings 1970-01-01 to 0.
  return era * 146097 + doe - 719468;
}

[[nodiscard]] constexpr CivilDate civil_from_days(std::int64_t days) {
  // Inverse of days_from_civil: the same shift, then the era, the year of the era and the day of
  // the year are taken off in turn.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace torvel
