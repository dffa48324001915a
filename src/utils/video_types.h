// The one rule by which a path's extension is taken, and the fixed sets of
// extensions the program accepts.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvel {

inline constexpr std::array<std::string_view, 9> VIDEO_EXTENSIONS = {"ts",  "mp4", "mov",  "avi", "mts",
                                                                     "mpg", "flv", "m2ts", "mpeg"};
inline constexpr std::array<std::string_view, 3> TS_EXTENSIONS = {"ts", "mts", "m2ts"};
inline constexpr std::array<std::string_view, 3> OUTPUT_FORMATS = {"mp4", "mov", "avi"};

// The file name of a path: its last component that is neither empty nor
// "."; empty when the path ends in ".." or has no such component.
[[nodiscard]] std::string file_name_of(const std::filesystem::path& path);

// The lower-cased extension of the path's file name; empty when there is
// none (no '.', a name such as ".mp4", a name ending in '.', or an extension
// that is not valid UTF-8).
[[nodiscard]] std::string lower_extension(const std::filesystem::path& path);
// The same for a path held as text, with no path object made.
[[nodiscard]] std::string lower_extension_of_text(std::string_view path);

// A file name without its extension, by the same rule: the text before the
// last '.', or the whole name when there is no '.' or it is the first
// character.
[[nodiscard]] std::string file_stem(std::string_view file_name);

// `extension` must already be lower-cased (the result of `lower_extension`).
[[nodiscard]] bool is_video_extension(std::string_view extension);

[[nodiscard]] bool is_transport_stream(const std::filesystem::path& path);

// The requested format lower-cased (not trimmed), when it is one of
// OUTPUT_FORMATS; empty otherwise.
[[nodiscard]] std::string normalized_output_format(std::string_view format);

[[nodiscard]] std::string unsupported_output_format_error();

// ASCII lower case. Every entry of the sets above is ASCII and no non-ASCII
// character lower-cases into an ASCII letter that could complete a match, so
// this decides exactly as the full Unicode mapping would.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace torvel
