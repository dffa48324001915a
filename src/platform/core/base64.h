#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// Decodes standard base64 as the page sends it: trailing "=" optional, any
// bits left over after the last whole byte dropped; empty on bad input.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

// Decodes standard base64 as signed files carry it: exactly the padding the
// length needs, no bits left over, nothing after the padding; empty on bad
// input.
[[nodiscard]] std::optional<std::string> decode_base64_padded(std::string_view text);

}  // namespace torvel
