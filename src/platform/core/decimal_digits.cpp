/*
 * Reads a whole text as an unsigned decimal number, with no sign, space or locale, failing on any
 * other character.
 */
#include "platform/core/decimal_digits.h"

#include <limits>

namespace torvel {

std::optional<std::uint64_t> read_decimal_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so nothing wraps: 18446744073709551615 passes, and one more
    // fails at its last digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace torvel
