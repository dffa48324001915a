#include "utils/ffmpeg_args.h"

#include "utils/bit_rates.h"
#include "utils/probe.h"
#include "utils/tool_paths.h"

namespace torvel {

std::vector<std::string> ffmpeg_head(FfmpegHead head) {
  switch (head) {
    case FfmpegHead::Job:
      return {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
    case FfmpegHead::Preview:
      return {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
  }
  return {};
}

void append_args(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (auto item : more) args.emplace_back(item);
}

void append_args(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

void append_input(std::vector<std::string>& args, const std::string& input) {
  append_args(args, input_format_args());
  args.push_back("-i");
  args.push_back(input);
}

void append_stream_selection(std::vector<std::string>& args) {
  append_args(args, {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
}

StreamCodecs codecs_of(const VideoProbe& probe) { return {probe.video_codec, probe.audio_codec}; }

bool needs_reencode(std::string_view format, const StreamCodecs& codecs) {
  const bool h264 = codecs.video == "h264";
  if (format == "avi") return !h264;
  const bool audio_fits = !codecs.audio || codecs.audio == "aac" || codecs.audio == "mp3";
  return !(h264 && audio_fits);
}

void append_reencode(std::vector<std::string>& args, const ReencodeInputs& in) {
  if (in.format == "avi") {
    append_args(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
    push_mpeg4_bitrate_args(args, in.kbps);
    append_args(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
    return;
  }
  append_args(args, in.h264_args);
  if (in.audio_codec == "aac") {
    append_args(args, {"-c:a", "copy"});
  } else {
    append_args(args, {"-c:a", "aac", "-b:a", "128k"});
  }
  append_args(args, {"-movflags", "+faststart"});
}

std::vector<std::string> faststart_remux_args(const std::string& temp, const std::string& output) {
  auto args = ffmpeg_head(FfmpegHead::Job);
  append_input(args, temp);
  // Every stream the pass before wrote, a second audio track included, not
  // only ffmpeg's default pick of one video and one audio stream.
  append_args(args, {"-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4"});
  args.push_back(output);
  return args;
}

}  // namespace torvel
