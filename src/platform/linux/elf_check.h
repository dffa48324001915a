// Whether a file is an x86-64 Linux program that could start here, so that
// a release for another machine, a library or a program whose loader this
// system lacks is never installed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace torvel {

inline constexpr std::size_t kElfHeaderCheckBytes = 20;

// Magic, 64-bit class, little-endian, e_machine 62 (x86-64).
[[nodiscard]] std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head);

// A program by its ELF header and program headers: `ET_EXEC`, or `ET_DYN`
// with a program interpreter (a shared library has none), a non-zero entry
// point, and an interpreter path that exists on this system. Reads the file;
// `check_x86_64_elf` must have passed on its head. Answers the interpreter's
// path, none for a static program.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> check_elf_program(
    const std::filesystem::path& file);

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
