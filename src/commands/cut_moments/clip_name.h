// The file name of a clip: the user's pattern with the moment's tokens filled
// in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

struct ClipNameFields {
  std::string video_stem;
  std::string moment_name;        // as given; trimmed when filled in
  std::size_t moment_number = 1;  // position in the list, from 1
  std::string start_text;         // date-time texts of the clip's two ends
  std::string end_text;
};

// The eight tokens, each replaced everywhere in the result of the one before,
// so text brought in by an earlier token is subject to the later ones. Not
// yet sanitised.
[[nodiscard]] std::string fill_clip_pattern(std::string_view pattern, const ClipNameFields& fields);

// The file name without its last extension (the whole name when its only '.'
// is its first character); nothing when the path has no file name or the
// stem is not valid UTF-8.
[[nodiscard]] std::optional<std::string> video_file_stem(const std::filesystem::path& video);

}  // namespace torvel
