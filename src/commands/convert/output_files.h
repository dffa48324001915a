// The file-system side of a conversion: the same-file test, the durable copy
// and flushing a finished output before its original may go.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace torvel {

// True when `output` exists and is the very file `source` names (same device
// and inode, links followed). Letter case matters: on Linux D/Clip.mp4 and
// D/clip.mp4 are two files.
[[nodiscard]] bool is_same_file(const std::filesystem::path& source, const std::filesystem::path& output);

// Copies the contents of `source` into `temp` (a file the caller created)
// and flushes them to disk. Errors are `io_error_text` texts.
[[nodiscard]] std::expected<void, std::string> copy_file_contents(const std::filesystem::path& source,
                                                                  const std::filesystem::path& temp);

// Flushes a written file and its folder entry to disk; an original may be
// removed only after this succeeded for its output.
[[nodiscard]] std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path);

// Deletes a file this job created; a missing file or an error is ignored.
void delete_created(const std::filesystem::path& path);

}  // namespace torvel
