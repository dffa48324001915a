/*
 * Parses and prints decimal numbers with std::from_chars and std::to_chars, which ignore the C
 * locale, adding sign handling, the inf and nan words and a fixed reading of out-of-range values.
 */
#include "utils/number_text.h"

#include <charconv>
#include <limits>

#include "platform/core/decimal_digits.h"

namespace torvel {

// An optional '+', then digits only, fitting in 64 bits.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return read_decimal_digits(text);
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A decimal floating-point number: optional sign, digits with an optional
// fraction and exponent, or the words inf, infinity and nan.
std::optional<double> read_decimal_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const char c = text.front();
  // With the sign already removed, requiring a digit or '.' here rejects a second sign (from_chars
  // would read "--5" as -5), letters and white space.
  if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow and underflow alike, so the text decides: "1e-400" has '-' after
  // the exponent mark and reads 0, "1e400" reads infinity; a mantissa with no non-zero digit also
  // reads 0.
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as any float reader does.
    const std::size_t exponent = text.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
    const bool zero_mantissa = text.substr(0, exponent).find_first_of("123456789") == std::string_view::npos;
    value = tiny || zero_mantissa ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  // Trailing characters, such as "1.5x", make the whole text invalid.
  if (end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string fixed_decimal_text(double value, int decimals) {
  // The largest double has 309 integer digits, leaving room for 89 decimals with sign and point; a
  // longer result fails to_chars and gives "0".
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc{}) return "0";
  return std::string(buffer, end);
}

}  // namespace torvel
