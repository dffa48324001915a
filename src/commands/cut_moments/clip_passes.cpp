#include "commands/cut_moments/clip_passes.h"

#include <algorithm>
#include <cmath>

#include "utils/bit_rates.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

bool is_mp4_or_mov(std::string_view format) { return format == "mp4" || format == "mov"; }

}  // namespace

JobBitRates clip_bit_rates(double size_bytes, double duration_s) { return job_bit_rates(size_bytes, duration_s); }

bool clip_needs_reencode(std::string_view format, bool same_format, const ClipCodecs& codecs) {
  if (same_format) return false;
  const bool h264 = codecs.video == "h264";
  if (is_mp4_or_mov(format)) {
    const bool audio_fits = !codecs.audio || codecs.audio == "aac" || codecs.audio == "mp3";
    return !(h264 && audio_fits);
  }
  return !h264;
}

std::filesystem::path temp_part_path(const std::filesystem::path& output) {
  std::filesystem::path temp = output;
  temp.replace_extension("mp4.part");
  return temp;
}

std::string seconds_text(double seconds) { return fixed_decimal_text(seconds, 3); }

CutPassPlan plan_clip_passes(const std::filesystem::path& video, const std::filesystem::path& output,
                             std::string_view format, bool same_format, bool is_ts, const ClipCodecs& codecs,
                             double size_bytes, double duration_s, const ClipWindow& window) {
  CutPassPlan plan;
  plan.video = video;
  plan.output = output;
  plan.format = std::string(format);
  plan.same_format = same_format;
  plan.is_ts = is_ts;
  plan.codecs = codecs;
  plan.reencode = clip_needs_reencode(format, same_format, codecs);
  plan.rates = clip_bit_rates(size_bytes, duration_s);
  if (!same_format && format == "mp4" && !plan.reencode) plan.temp = temp_part_path(output);
  plan.target = plan.temp ? *plan.temp : output;
  plan.seek_text = seconds_text(std::max(window.start_s, 0.0));
  plan.length_text = seconds_text(window.clip_s);
  return plan;
}

void start_copy_at(CutPassPlan& plan, const ClipWindow& window, double seek_s) {
  const double seek = std::min(std::max(seek_s, 0.0), std::max(window.start_s, 0.0));
  plan.seek_text = seconds_text(seek);
  plan.length_text = seconds_text(std::max(window.end_s - seek, 0.000001));
}

std::vector<std::string> clip_main_pass_args(const CutPassPlan& plan, const std::vector<std::string>& h264_args) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
  // A re-encoded transport stream is cut after decoding from the start, with
  // fresh timestamps. Everything else seeks on the input side: a stream copy
  // seeked on the output side drops the video up to the next keyframe, so a
  // clip shorter than the keyframe interval would have no video at all.
  const bool seek_after_input = plan.is_ts && plan.reencode;
  if (seek_after_input) args.insert(args.end(), {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
  if (!seek_after_input) args.insert(args.end(), {"-ss", plan.seek_text, "-t", plan.length_text});
  const auto whitelist = input_format_args();
  args.insert(args.end(), whitelist.begin(), whitelist.end());
  args.insert(args.end(), {"-i", media_path_arg(plan.video)});
  if (seek_after_input) args.insert(args.end(), {"-ss", plan.seek_text, "-t", plan.length_text});
  args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
  if (!plan.reencode) {
    args.insert(args.end(), {"-c", "copy"});
    if (is_mp4_or_mov(plan.format) && plan.is_ts && plan.codecs.audio == "aac") {
      args.insert(args.end(), {"-bsf:a", "aac_adtstoasc"});
    }
  } else if (plan.format == "avi") {
    args.insert(args.end(), {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
    push_mpeg4_bitrate_args(args, plan.rates.kbps);
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
  } else {
    args.insert(args.end(), h264_args.begin(), h264_args.end());
    if (plan.codecs.audio == "aac") {
      args.insert(args.end(), {"-c:a", "copy"});
    } else {
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    }
    args.insert(args.end(), {"-movflags", "+faststart"});
  }
  // Every output names its format: the name may carry no usable extension
  // (an empty pattern's second clip is ".mp4_2").
  args.insert(args.end(), {"-progress", "pipe:1", "-f", plan.temp ? "mp4" : plan.format, media_path_arg(plan.target)});
  return args;
}

std::vector<std::string> clip_remux_pass_args(const CutPassPlan& plan) {
  const std::filesystem::path temp = plan.temp.value_or(plan.target);
  // Every stream the main pass wrote is kept, a second audio track included.
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-nostats",
          "-nostdin",
          "-y",
          "-format_whitelist",
          kInputFormatWhitelist,
          "-i",
          media_path_arg(temp),
          "-map",
          "0",
          "-c",
          "copy",
          "-movflags",
          "+faststart",
          "-f",
          "mp4",
          media_path_arg(plan.output)};
}

}  // namespace torvel
