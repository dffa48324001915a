// The previews folder and the names of the files written in it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/preview/preview_key.h"

namespace torvel {

class App;

inline constexpr std::string_view PREVIEWS_FOLDER = "video_previews";
inline constexpr std::string_view PREVIEW_PREFIX = "preview_";
inline constexpr std::string_view PREVIEW_SUFFIX = ".mp4";
inline constexpr std::string_view INTERMEDIATE_PREFIX = "intermediate_";
inline constexpr std::string_view INTERMEDIATE_SUFFIX = ".mkv";
// Also matched by the 48-hour clean-up.
inline constexpr std::string_view PREVIEW_PARTIAL_SUFFIX = ".part.mp4";

// The longest stem that keeps every name below within the file system's
// 255-byte limit; the key keeps shortened names apart.
inline constexpr std::size_t MAX_PREVIEW_STEM_BYTES =
    255 - INTERMEDIATE_PREFIX.size() - 1 - 16 - INTERMEDIATE_SUFFIX.size();

// The local data folder joined with "video_previews", created with its
// missing parents. Fails with "unknown path" when the local data folder is
// unknown, or with the creation's `io_error_text`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_previews_dir(const App& app);

// The file name without its last extension ("clip.final.MP4" gives
// "clip.final"; ".mp4" and "clip" stay whole), cut at a UTF-8 boundary to
// MAX_PREVIEW_STEM_BYTES; "video" when there is no file name or it is not
// valid UTF-8.
[[nodiscard]] std::string preview_stem(const std::filesystem::path& source);

[[nodiscard]] std::string preview_file_name(std::string_view stem, PreviewCacheKey key);
// What the encoding passes write; renamed to the preview's name on success.
[[nodiscard]] std::string partial_preview_file_name(std::string_view stem, PreviewCacheKey key);
[[nodiscard]] std::string intermediate_file_name(std::string_view stem, PreviewCacheKey key);

// Whether a name is one `partial_preview_file_name` or
// `intermediate_file_name` gives (of any stem and key).
[[nodiscard]] bool is_preview_temporary_name(std::string_view name);

// The path as text, anything that is not valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace torvel
