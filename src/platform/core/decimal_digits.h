#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvel {

// ASCII digits only (no sign, no white space, at least one), fitting in 64
// bits; independent of the locale.
[[nodiscard]] std::optional<std::uint64_t> read_decimal_digits(std::string_view text);

}  // namespace torvel
