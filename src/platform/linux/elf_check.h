// Whether a file's first bytes are those of an x86-64 Linux program, so that
// a release for another machine is never installed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace torvel {

inline constexpr std::size_t kElfHeaderCheckBytes = 20;

// Magic, 64-bit class, little-endian, e_machine 62 (x86-64).
[[nodiscard]] std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head);

inline constexpr const char* kSystemLoader = "/lib64/ld-linux-x86-64.so.2";
inline constexpr std::chrono::milliseconds kLoaderCheckLimit = std::chrono::seconds(30);

// Whether this system's loader can start the program at `program`: `loader
// --list program` exits 0 and writes nothing to standard error. A build that
// needs a newer C library, or a library this system lacks, would otherwise
// install and then never start again.
[[nodiscard]] std::expected<void, std::string> check_loadable(const std::filesystem::path& program,
                                                              const std::filesystem::path& loader = kSystemLoader,
                                                              std::chrono::milliseconds limit = kLoaderCheckLimit);

}  // namespace torvel
