// Numbers written for and read from the tools, independent of the C locale
// (the desktop program runs under the user's, where 1.5 may read "1,5").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// An optional '+', then ASCII digits only, fitting in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text);

// A decimal floating-point number: an optional sign, digits with an optional
// fraction and exponent (too large reads as infinity, too small as 0), or the
// words inf, infinity and nan in any case. Nothing else, no white space.
[[nodiscard]] std::optional<double> read_decimal_number(std::string_view text);

// `value` with exactly `decimals` digits after a '.', rounded ("1.500").
[[nodiscard]] std::string fixed_decimal_text(double value, int decimals);

}  // namespace torvel
