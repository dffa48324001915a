/*
 * Builds the shared pieces of ffmpeg command lines as string vectors: head, input and stream
 * selection, the re-encode decision and its codec options, AVI frame-rate text, creation-time
 * metadata and the faststart remux. A pass is put together by appending these in command-line
 * order (head, input options, input, mapping, codec options, metadata, output), as
 * faststart_remux_args does. Rate checks allow 1 %, and rates are written as reduced fractions.
 */
#include "utils/ffmpeg_args.h"

#include <cmath>
#include <numeric>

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
  // This is reached only for a value outside the enum, such as a cast integer, and gives an empty
  // head.
  return {};
}

namespace {

// The two lists differ only in their fflags. genpts, discardcorrupt, ignore_err and
// "-avoid_negative_ts make_zero" let damaged input through and shift timestamps to start at zero.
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
  // Both lists are built once on the first call and kept for the whole process, so the returned
  // reference stays valid.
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
  // "0:a?" makes the audio mapping optional, so a source without audio does not fail the pass.
  append_args(args, {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
}

StreamCodecs codecs_of(const VideoProbe& probe) { return {probe.video_codec, probe.audio_codec}; }

bool needs_reencode(std::string_view format, const StreamCodecs& codecs) {
  const bool h264 = codecs.video == "h264";
  // For avi, only the video decides: h264 with any audio is copied. For mp4, h264 with opus audio
  // fails audio_fits and is re-encoded.
  if (format == "avi") return !h264;
  const bool audio_fits = !codecs.audio || codecs.audio == "aac" || codecs.audio == "mp3";
  return !(h264 && audio_fits);
}

Presentation presentation_of(const VideoProbe& probe) {
  return Presentation{
      .rotation_deg = probe.rotation_deg, .hidden_lead_in = false, .variable_frame_rate = varies_in_rate(probe.rates)};
}

bool avi_copy_misshows(const Presentation& presentation) {
  // A negative turn counts too: -90 % 360 is -90, while 0 and 360 both give 0.
  return presentation.rotation_deg % 360 != 0 || presentation.hidden_lead_in || presentation.variable_frame_rate;
}

namespace {

// The tolerance scales with the reference: for a reference of 30, anything within 0.3 counts.
bool within_one_percent(double value, double reference) { return std::abs(value - reference) <= 0.01 * reference; }

std::string rate_text(long long num, long long den) {
  const long long divisor = std::gcd(num, den);
  return std::to_string(num / divisor) + "/" + std::to_string(den / divisor);
}

}  // namespace

bool varies_in_rate(const FrameRates& rates) {
  if (!rates.base.known() || !rates.average.known()) return false;
  const double base = rates.base.value(), average = rates.average.value();
  // Example: a stream ticking at 60/1 with an average of 29.97 differs from 60 but lies within 0.3
  // of 30, so its rate counts as steady.
  return !within_one_percent(average, base) && !within_one_percent(average, base / 2);
}

std::optional<std::string> avi_frame_rate(const FrameRates& rates, bool stream_copy, bool joined_timeline) {
  if (!stream_copy && varies_in_rate(rates)) {
    // MPEG-4 Part 2 takes time bases up to 65535 ticks a second.
    const auto thousandths = std::llround(rates.average.value() * 1000.0);
    if (thousandths <= 0) return std::nullopt;
    // An average of 23.456 fps gives 23456 thousandths, which rate_text reduces to 2932/125; a
    // zero or negative average gives no rate.
    return rate_text(thousandths, 1000);
  }
  // A re-encode of a single piece whose rate is steady leaves the rate to the encoder.
  if (!stream_copy && !joined_timeline) return std::nullopt;
  const FrameRate& base = rates.base;
  const FrameRate& average = rates.average;
  // The base rate wins when the average is unknown or within 1 % of it. A copied H.264 stream
  // ticking at 60/1 with an average of 30000/1001 fails that check, so the average is written
  // instead.
  if (base.known() && (!average.known() || within_one_percent(average.value(), base.value()))) {
    return rate_text(base.num, base.den);
  }
  if (average.known()) return rate_text(average.num, average.den);
  return std::nullopt;
}

bool has_odd_size(int width, int height) { return width % 2 != 0 || height % 2 != 0; }

void append_reencode(std::vector<std::string>& args, const ReencodeInputs& in) {
  // This branch returns early, so h264_args, odd_size and audio_codec play no part in an avi
  // re-encode.
  if (in.format == "avi") {
    append_args(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
    // Every frame written, copies where the source's frames lie far apart:
    // AVI would fill the gaps with empty frames that its header counts.
    if (in.avi_rate) append_args(args, {"-r", *in.avi_rate, "-fps_mode", "cfr"});
    push_mpeg4_bitrate_args(args, in.kbps);
    append_args(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
    return;
  }
  if (in.odd_size) append_args(args, {"-vf", EVEN_SIZE_FILTER});
  append_args(args, in.h264_args);
  // Only AAC is copied. MP3 audio, which lets a stream copy pass needs_reencode, is turned into
  // AAC once the video has to be re-encoded.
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
  // "-f mp4" picks the muxer whatever the output name's extension is, matching the mp4 key given
  // to append_creation_time above.
  append_args(args, {"-f", "mp4"});
  args.push_back(output);
  return args;
}

}  // namespace torvel
