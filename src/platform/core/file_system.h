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
#include <string_view>
#include <vector>

namespace torvel {

// "<system message> (os error N)"
[[nodiscard]] std::string io_error_text(int error_number);

inline constexpr const char* kNulInPathError = "path contains a NUL byte";

[[nodiscard]] bool path_has_nul(const std::filesystem::path& path);

// True when the path names an existing regular file (links followed); false
// on any error.
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);

// True when the path names a folder itself, not a link to one; false on any
// error.
[[nodiscard]] bool is_folder_itself(const std::filesystem::path& path);

struct FileTime {
  std::int64_t seconds = 0;  // since the Unix epoch, UTC
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_regular = false;
  bool is_directory = false;
  FileTime modified;
  FileTime changed;  // of the inode: any write, rename or attribute change
  // Empty where the file system records no birth time.
  std::optional<FileTime> created;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Creates the folder and its missing parents; an existing folder is fine,
// anything else at the path fails ("Not a directory (os error 20)").
[[nodiscard]] std::expected<void, std::string> create_folder_all(const std::filesystem::path& path);

// Why a call that never writes over anything did nothing: anything, a
// dangling link included, already has the name; or another failure.
struct NoOverwriteError {
  bool exists = false;
  std::string text;  // `io_error_text`
};

// Creates `path` as a new empty file. Never opens an existing file, so
// nothing is ever written over.
[[nodiscard]] std::expected<void, NoOverwriteError> create_new_file(const std::filesystem::path& path);

// Gives the file `from` the name `to`, never replacing anything there. A file
// system without an exclusive rename gets a hard link, then the old name
// removed.
[[nodiscard]] std::expected<void, NoOverwriteError> move_without_replacing(const std::filesystem::path& from,
                                                                           const std::filesystem::path& to);

// Flushes a written file's contents and its folder entry to disk. Errors are
// `io_error_text` texts.
[[nodiscard]] std::expected<void, std::string> flush_file(const std::filesystem::path& path);

// Follows links. Errors are `io_error_text` texts.
[[nodiscard]] std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path);
// The same for a path held as text, with no path object made (a list of a
// hundred thousand names is read without an allocation each).
[[nodiscard]] std::expected<FileMetadata, std::string> file_metadata_of_text(const std::string& path);
// The entry itself: a link's own metadata, not its target's.
[[nodiscard]] std::expected<FileMetadata, std::string> link_metadata(const std::filesystem::path& path);

// True when `output` exists and is the very file `source` names (same device
// and inode, links followed). Letter case matters: on Linux D/Clip.mp4 and
// D/clip.mp4 are two files.
[[nodiscard]] bool is_same_file(const std::filesystem::path& source, const std::filesystem::path& output);

// Copies the contents of `source` into `temp` (a file the caller created)
// and flushes them to disk. Errors are `io_error_text` texts.
[[nodiscard]] std::expected<void, std::string> copy_file_contents(const std::filesystem::path& source,
                                                                  const std::filesystem::path& temp);

// Writes `bytes` into `temp` (a file the caller created), in place of what
// it held. Errors are `io_error_text` texts.
[[nodiscard]] std::expected<void, std::string> write_file_contents(const std::filesystem::path& temp,
                                                                   std::string_view bytes);

// Deletes a file, never a folder; a failure, a missing file included, is
// ignored.
void delete_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there. Errors are `io_error_text`
// texts.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

struct FolderEntry {
  std::string name;
  FileTime modified;  // the entry's own: a link's, not its target's
};

// The entries of a folder other than "." and ".."; none when it cannot be
// read. An entry whose times cannot be read is left out.
[[nodiscard]] std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// The names in a folder other than "." and ".."; none when it cannot be read.
[[nodiscard]] std::vector<std::string> list_folder_names(const std::filesystem::path& folder);

}  // namespace torvel
