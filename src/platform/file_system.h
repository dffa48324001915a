// File-system queries as values. A path holding a NUL byte is never handed to
// the system (it would be cut short there): it is not a regular file, and
// every other call fails with a clear error.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace torvel {

// "<system message> (os error N)"
[[nodiscard]] std::string io_error_text(int error_number);

inline constexpr const char* kNulInPathError = "path contains a NUL byte";

[[nodiscard]] bool path_has_nul(const std::filesystem::path& path);

// True when the path names an existing regular file (links followed); false
// on any error.
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);

struct FileTime {
  std::int64_t seconds = 0;  // since the Unix epoch, UTC
  std::uint32_t nanoseconds = 0;
};

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_regular = false;
  bool is_directory = false;
  FileTime modified;
  // Empty where the file system records no birth time.
  std::optional<FileTime> created;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Creates the folder and its missing parents; an existing folder is fine,
// anything else at the path fails ("Not a directory (os error 20)").
[[nodiscard]] std::expected<void, std::string> create_folder_all(const std::filesystem::path& path);

// Creates `path` as a new empty file; fails with the errno (EEXIST when
// anything, a dangling link included, is already there). Never opens an
// existing file, so nothing is ever written over.
[[nodiscard]] std::expected<void, int> create_new_file(const std::filesystem::path& path);

// Flushes a written file's contents and its folder entry to disk. Errors are
// `io_error_text` texts.
[[nodiscard]] std::expected<void, std::string> flush_file(const std::filesystem::path& path);

// Follows links. Errors are `io_error_text` texts.
[[nodiscard]] std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path);

}  // namespace torvel
