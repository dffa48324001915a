// Whether a file's first bytes are those of an x86-64 Linux program, so that
// a release for another machine is never installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace torvel {

inline constexpr std::size_t kElfHeaderCheckBytes = 20;

// Magic, 64-bit class, little-endian, e_machine 62 (x86-64).
[[nodiscard]] std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head);

}  // namespace torvel
