/*
 * Builds a clip's file name by putting a moment's fields into the user's pattern, and takes a
 * video's stem, giving nothing when there is no file name or the stem is not valid UTF-8.
 */
#include "commands/cut_moments/clip_name.h"

#include <utility>

#include "platform/core/text.h"
#include "utils/video_types.h"

namespace torvel {

std::string fill_clip_pattern(std::string_view pattern, const ClipNameFields& fields) {
  const std::string trimmed_name(trim_unicode(fields.moment_name));
  // Plain decimal with no padding, so the seventh moment gives "7".
  const std::string number = std::to_string(fields.moment_number);
  std::string name(pattern);
  name = replace_all(std::move(name), "{original_video_name}", fields.video_stem);
  name = replace_all(std::move(name), "{moment_name}", trimmed_name);
  name = replace_all(std::move(name), "{moment_number}", number);
  name = replace_all(std::move(name), "{moment_start}", fields.start_text);
  name = replace_all(std::move(name), "{moment_end}", fields.end_text);
  // These three later tokens are filled from the same fields as the first, fifth and sixth, so
  // either spelling in a pattern gives the same text.
  name = replace_all(std::move(name), "{original_name}", fields.video_stem);
  name = replace_all(std::move(name), "{datetime_start}", fields.start_text);
  name = replace_all(std::move(name), "{datetime_end}", fields.end_text);
  return name;
}

std::optional<std::string> video_file_stem(const std::filesystem::path& video) {
  const std::string name = file_name_of(video);
  if (name.empty()) return std::nullopt;
  std::string stem = file_stem(name);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace torvel
