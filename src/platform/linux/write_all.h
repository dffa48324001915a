#pragma once

#include <expected>
#include <string_view>

namespace torvel {

// Writes all of `bytes` to `fd`, again after an interrupt or a short write;
// the error is the errno of the write that failed.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace torvel
