/*
 * Names and places the files of the previews folder. The folder sits under the app's local data
 * folder and is created when missing. Every preview, partial preview and intermediate is named
 * prefix, stem, "_", the 16-digit hexadecimal cache key, then suffix, so one source and key always
 * map to the same names. is_keyed_name recognises that shape again, so leftover temporaries of any
 * source can be found and removed.
 */
#include "commands/preview/preview_files.h"

#include "platform/core/app.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/video_types.h"

namespace torvel {

std::expected<std::filesystem::path, std::string> ensure_previews_dir(const App& app) {
  auto data = app.local_data_dir();
  if (!data) return std::unexpected(std::string("unknown path"));
  std::filesystem::path folder = *data / PREVIEWS_FOLDER;
  // All missing parent folders are created as well, and a failure's error text is passed on.
  if (auto made = create_folder_all(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::string preview_stem(const std::filesystem::path& source) {
  const std::string name = file_name_of(source);
  const std::size_t dot = name.rfind('.');
  // Only the last dot splits the name: "clip.final.mp4" gives "clip.final". A leading dot, as in
  // ".hidden", or no dot at all keeps the whole name.
  const std::string_view stem =
      (dot == std::string::npos || dot == 0) ? std::string_view(name) : std::string_view(name).substr(0, dot);
  // An empty or non-UTF-8 stem becomes "video". Any other stem is cut by utf8_prefix to
  // MAX_PREVIEW_STEM_BYTES.
  if (stem.empty() || !is_valid_utf8(stem)) return "video";
  return std::string(utf8_prefix(stem, MAX_PREVIEW_STEM_BYTES));
}

namespace {

std::string keyed_name(std::string_view prefix, std::string_view stem, PreviewCacheKey key, std::string_view suffix) {
  std::string name(prefix);
  name += stem;
  name += '_';
  name += preview_key_hex(key);
  name += suffix;
  return name;
}

// prefix + stem + "_" + 16 lower-case hexadecimal digits + suffix.
bool is_keyed_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  constexpr std::size_t KEY_DIGITS = 16;
  // Checking the length first keeps the substring and the index below in range. The shortest match
  // is the prefix, "_", 16 digits and the suffix.
  if (name.size() < prefix.size() + 1 + KEY_DIGITS + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // The key is read from the end, because a stem may itself hold "_" and hexadecimal characters.
  const std::string_view key = name.substr(name.size() - suffix.size() - KEY_DIGITS, KEY_DIGITS);
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Only the "_" before the key is checked. The stem between the prefix and it may be anything,
  // even empty.
  return name[name.size() - suffix.size() - KEY_DIGITS - 1] == '_';
}

}  // namespace

std::string preview_file_name(std::string_view stem, PreviewCacheKey key) {
  return keyed_name(PREVIEW_PREFIX, stem, key, PREVIEW_SUFFIX);
}

std::string partial_preview_file_name(std::string_view stem, PreviewCacheKey key) {
  return keyed_name(PREVIEW_PREFIX, stem, key, PREVIEW_PARTIAL_SUFFIX);
}

std::string intermediate_file_name(std::string_view stem, PreviewCacheKey key) {
  return keyed_name(INTERMEDIATE_PREFIX, stem, key, INTERMEDIATE_SUFFIX);
}

bool is_preview_temporary_name(std::string_view name) {
  return is_keyed_name(name, PREVIEW_PREFIX, PREVIEW_PARTIAL_SUFFIX) ||
         is_keyed_name(name, INTERMEDIATE_PREFIX, INTERMEDIATE_SUFFIX);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace torvel
