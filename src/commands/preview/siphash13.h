// SipHash-1-3 (one compression round per block, three finalisation rounds),
// the 64-bit variant of the published algorithm.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvel {

[[nodiscard]] std::uint64_t siphash13(std::string_view message, std::uint64_t k0, std::uint64_t k1);

}  // namespace torvel
