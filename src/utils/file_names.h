// Output file names: date-time texts, sanitising, and the unique-name rule
// shared by the jobs.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/date_time.h"

namespace torvel {

// "%y-%m-%d_%H-%M" of the value's own local wall-clock time.
[[nodiscard]] std::string format_file_timestamp(const LocalDateTime& value);

// Replaces " * / : < > ? \ | by '-' and trims Unicode white space at both ends.
[[nodiscard]] std::string sanitize_file_name(std::string_view text);

// The most bytes a file name may have on the file systems outputs go to.
inline constexpr std::size_t FILE_NAME_MAX_BYTES = 255;

// `stem` + `tail`, the stem cut between two UTF-8 characters so that the
// name keeps within FILE_NAME_MAX_BYTES; the tail (a "_N" suffix and an
// extension) stays whole. A tail too long by itself leaves the name as it
// is, for the file system to refuse.
[[nodiscard]] std::string fitted_file_name(std::string_view stem, std::string_view tail);

// Reserves the first free name among folder/stem.ext, folder/stem_2.ext, ...
// folder/stem_9999.ext by creating it empty (O_CREAT|O_EXCL), so two jobs
// writing into one folder never pick the same name and no existing file is
// ever written over. Fails with a clear message when all are taken. Every
// name is fitted (`fitted_file_name`): a long stem is shortened, never the
// suffix or the extension.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_unique_path(const std::filesystem::path& folder,
                                                                                    const std::string& stem,
                                                                                    const std::string& extension);

// The same rule for a wanted output path: its own name first, then
// stem_2.ext ... stem_9999.ext, where the stem and the extension are split at
// the name's last '.' (none for a name such as ".mp4", which gives .mp4_2;
// a name ending in '.' keeps it: "clip." gives "clip_2."). A path without a
// file name stands for "output" in that folder. The returned file exists,
// empty, and belongs to the caller.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_unique_path(
    const std::filesystem::path& wanted);

// The `n`-th name that rule tries for `wanted` (from 1: `wanted` itself,
// fitted).
[[nodiscard]] std::filesystem::path unique_name_candidate(const std::filesystem::path& wanted, int n);
// The `n`-th name of the rule for a stem and an extension (from 1:
// folder/stem.ext; an empty extension: none).
[[nodiscard]] std::filesystem::path unique_name_candidate(const std::filesystem::path& folder, const std::string& stem,
                                                          const std::string& extension, int n);

}  // namespace torvel
