#include "commands/cut_moments/clip_name.h"

#include <utility>

#include "platform/text.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

void replace_all(std::string& text, std::string_view token, std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(token, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(value);
    pos = hit + token.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string fill_clip_pattern(std::string_view pattern, const ClipNameFields& fields) {
  const std::string trimmed_name(trim_unicode(fields.moment_name));
  const std::string number = std::to_string(fields.moment_number);
  std::string name(pattern);
  replace_all(name, "{original_video_name}", fields.video_stem);
  replace_all(name, "{moment_name}", trimmed_name);
  replace_all(name, "{moment_number}", number);
  replace_all(name, "{moment_start}", fields.start_text);
  replace_all(name, "{moment_end}", fields.end_text);
  replace_all(name, "{original_name}", fields.video_stem);
  replace_all(name, "{datetime_start}", fields.start_text);
  replace_all(name, "{datetime_end}", fields.end_text);
  return name;
}

std::optional<std::string> video_file_stem(const std::filesystem::path& video) {
  const std::string name = file_name_of(video);
  if (name.empty()) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace torvel
