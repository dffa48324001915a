/*
 * Takes file names and extensions from paths as raw text and matches them against the fixed sets
 * by exact comparison after ASCII lower-casing. file_name_of and lower_extension_of_text both use
 * last_name, one backwards scan over the bytes, so a name is found the same way whether it came as
 * a path object or as text.
 */
#include "utils/video_types.h"

#include <algorithm>

#include "platform/core/text.h"

namespace torvel {

namespace {

// From the end: a long list of paths is read with a few steps a path.
std::string_view last_name(std::string_view text) {
  // For "a/b/./" the scan sees the empty part after the last slash, then ".", then "b", and
  // returns "b". For "a/.." it returns empty.
  for (std::size_t end = text.size(); end > 0;) {
    const std::size_t slash = text.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") return part == ".." ? std::string_view() : part;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return {};
}

}  // namespace

std::string file_name_of(const std::filesystem::path& path) { return std::string(last_name(path.native())); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string lower_extension(const std::filesystem::path& path) { return lower_extension_of_text(path.native()); }

std::string lower_extension_of_text(std::string_view path) {
  const std::string_view name = last_name(path);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 (".mp4") means there is no extension. A trailing dot gives an empty
  // extension, which lower-cases to empty.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return {};
  return ascii_lower(extension);
}

std::string file_stem(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // Uses the same dot rule as lower_extension_of_text, so ".mp4" is its own stem.
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

bool is_video_extension(std::string_view extension) {
  return std::ranges::find(VIDEO_EXTENSIONS, extension) != VIDEO_EXTENSIONS.end();
}

bool is_transport_stream(const std::filesystem::path& path) {
  return std::ranges::find(TS_EXTENSIONS, lower_extension(path)) != TS_EXTENSIONS.end();
}

std::string normalized_output_format(std::string_view format) {
  std::string lower = ascii_lower(format);
  // "MP4" gives "mp4", but " mp4" is not trimmed, matches nothing and gives empty.
  if (std::ranges::find(OUTPUT_FORMATS, lower) == OUTPUT_FORMATS.end()) return {};
  return lower;
}

std::string unsupported_output_format_error() { return "Unsupported output format"; }

}  // namespace torvel
