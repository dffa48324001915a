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

namespace {

std::vector<std::string> ts_input_list(const char* fflags) {
  return {"-analyzeduration",
          "5M",
          "-probesize",
          "5M",
          "-fflags",
          fflags,
          "-err_detect",
          "ignore_err",
          "-avoid_negative_ts",
          "make_zero",
          "-max_interleave_delta",
          "0"};
}

}  // namespace

const std::vector<std::string>& ts_input_options(bool timestamp_jumps) {
  static const std::vector<std::string> steady = ts_input_list("+genpts+discardcorrupt+igndts");
  static const std::vector<std::string> jumping = ts_input_list("+genpts+discardcorrupt");
  return timestamp_jumps ? jumping : steady;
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

Presentation presentation_of(const VideoProbe& probe) {
  return Presentation{.rotation_deg = probe.rotation_deg, .hidden_lead_in = false};
}

bool avi_copy_misshows(const Presentation& presentation) {
  return presentation.rotation_deg % 360 != 0 || presentation.hidden_lead_in;
}

bool has_odd_size(int width, int height) { return width % 2 != 0 || height % 2 != 0; }

void append_reencode(std::vector<std::string>& args, const ReencodeInputs& in) {
  if (in.format == "avi") {
    append_args(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
    push_mpeg4_bitrate_args(args, in.kbps);
    append_args(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
    return;
  }
  if (in.odd_size) append_args(args, {"-vf", EVEN_SIZE_FILTER});
  append_args(args, in.h264_args);
  if (in.audio_codec == "aac") {
    append_args(args, {"-c:a", "copy"});
  } else {
    append_args(args, {"-c:a", "aac", "-b:a", "128k"});
  }
  append_args(args, {"-movflags", "+faststart"});
}

void append_creation_time(std::vector<std::string>& args, std::string_view format,
                          const std::optional<Instant>& creation_tag) {
  if (!creation_tag) return;
  const std::string key = format == "avi" ? "date" : "creation_time";
  args.push_back("-metadata");
  args.push_back(key + "=" + utc_timestamp_text(*creation_tag));
}

std::vector<std::string> faststart_remux_args(const std::string& temp, const std::string& output,
                                              const RemuxOptions& options) {
  auto args = ffmpeg_head(FfmpegHead::Job);
  append_input(args, temp);
  // Every stream the pass before wrote, a second audio track included, not
  // only ffmpeg's default pick of one video and one audio stream; with a
  // timecode, every video and audio stream of them.
  if (options.audio_and_video_only) {
    append_args(args, {"-map", "0:v", "-map", "0:a?"});
  } else {
    append_args(args, {"-map", "0"});
  }
  append_args(args, {"-c", "copy", "-movflags", "+faststart"});
  append_creation_time(args, "mp4", options.creation_tag);
  append_args(args, {"-f", "mp4"});
  args.push_back(output);
  return args;
}

}  // namespace torvel
