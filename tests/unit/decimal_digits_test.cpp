/*
 * Checks that read_decimal_digits accepts only a nonempty run of ASCII digits whose value fits in
 * 64 bits, leading zeros included, and gives nullopt for anything else.
 */
#include "platform/core/decimal_digits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvel {
namespace {

TEST(DecimalDigits, ReadsOnlyPlainDigitsThatFitIn64Bits) {
  // The two 20-digit cases sit on the overflow edge: UINT64_MAX itself parses, while the next
  // integer up must be rejected rather than wrap. Signs, blanks, separators and a hex prefix all
  // fail.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"1234", 1234},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one more than fits
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit one
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_decimal_digits(text), value);
  }
}

}  // namespace
}  // namespace torvel
