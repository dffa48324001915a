// Whether a downloaded release is a program that can start on this system,
// so that a release for another machine, a library or a program whose
// loader or libraries this system lacks is never installed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace torvel {

// The checks of the file as written, `head` being its first bytes; before
// it is sealed. True when it is to pass `check_release_loads` as well.
[[nodiscard]] std::expected<bool, std::string> check_release_file(std::span<const std::uint8_t> head,
                                                                  const std::filesystem::path& file);

// Whether this system can load the sealed file where it lies.
[[nodiscard]] std::expected<void, std::string> check_release_loads(const std::filesystem::path& file);

}  // namespace torvel
