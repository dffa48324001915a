#include "commands/cut_moments/clip_passes.h"

#include <algorithm>

#include "commands/cut_moments/keyframe_seek.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

bool clip_needs_reencode(std::string_view format, bool same_format, const StreamCodecs& codecs,
                         const Presentation& presentation) {
  if (same_format) return false;
  return needs_reencode(format, codecs) || (format == "avi" && avi_copy_misshows(presentation));
}

std::string seconds_text(double seconds) { return fixed_decimal_text(seconds, 3); }

CutPassPlan plan_clip_passes(const ClipFacts& facts) {
  const ClipWindow& window = facts.window;
  const double start = std::max(window.start_s, 0.0);
  CutPassPlan plan;
  plan.format = facts.format;
  plan.is_ts = facts.is_ts;
  plan.reencode = facts.reencode;
  plan.decode_from_start = (facts.is_ts || facts.unseekable) && facts.reencode;
  plan.uses_temp = !facts.same_format && facts.format == "mp4" && !facts.reencode;
  plan.codecs = facts.codecs;
  plan.no_sound = facts.codecs.audio && facts.sound_end_s && *facts.sound_end_s < start + SOUND_EDGE_S;
  if (plan.no_sound) plan.codecs.audio.reset();
  plan.rates = job_bit_rates(facts.size_bytes, facts.duration_s);
  plan.seek_text = seconds_text(start);
  plan.length_text = seconds_text(window.clip_s);
  plan.odd_size = facts.odd_size;
  plan.has_timecode = facts.has_timecode;
  // A copy out of another AVI keeps that file's header rate. A clip decoded
  // from the start is re-encoded on a timeline made anew (`-fflags +genpts`),
  // whose gaps AVI would otherwise fill with frames its header counts.
  if (facts.format == "avi" && (facts.reencode || !facts.same_format)) {
    plan.avi_rate = avi_frame_rate(facts.rates, !facts.reencode, plan.decode_from_start);
  }
  plan.expected = OutputExpectation{
      .video = plan.codecs.video.has_value(), .audio = plan.codecs.audio.has_value(), .duration_s = window.clip_s};
  if (facts.reencode) return plan;
  plan.expected.first_picture_slack_s = COPY_PICTURE_LATE_S + std::max(facts.late_start_s, 0.0);
  if (!facts.copy_seek_s) {
    // ffmpeg starts a stream copy at the keyframe before the seek; an edit
    // list hides what lies before the window.
    plan.expected.lead_in_s = std::min(start, KEYFRAME_LOOK_BACK_S);
    return plan;
  }
  // The copy starts earlier, at the keyframe, and still ends where the
  // window ends: its length holds the lead-in.
  const double seek = std::min(std::max(*facts.copy_seek_s, 0.0), start);
  plan.seek_text = seconds_text(seek);
  plan.length_text = seconds_text(std::max(window.end_s - seek, 0.000001));
  plan.expected.duration_s = std::max(window.end_s - seek, window.clip_s);
  return plan;
}

bool copy_gets_reencoded(const ClipFacts& facts, OutputFault fault) {
  if (facts.reencode) return false;
  return fault == OutputFault::Picture || (fault == OutputFault::Length && facts.same_format);
}

CutPassPlan plan_clip_reencode(const ClipFacts& facts, double decode_from_s) {
  ClipFacts again = facts;
  again.reencode = true;
  again.copy_seek_s = std::nullopt;
  CutPassPlan plan = plan_clip_passes(again);
  // A transport stream's re-encode, or an unseekable video's, is decoded
  // from the start already.
  if (!plan.decode_from_start) {
    const double start = std::max(facts.window.start_s, 0.0);
    const double from = std::clamp(decode_from_s, 0.0, start);
    plan.decode_from_text = seconds_text(from);
    plan.seek_text = seconds_text(start - from);
  }
  return plan;
}

std::vector<std::string> clip_main_pass_args(const CutPassPlan& plan, const ClipPaths& paths,
                                             const std::vector<std::string>& h264_args) {
  std::vector<std::string> args = ffmpeg_head(FfmpegHead::Job);
  // A re-encoded transport stream (or a video without usable timestamps) is
  // cut after decoding from the start, with fresh timestamps, and the
  // re-encode of a failed copy after decoding from a true keyframe.
  // Everything else seeks on the input side: a stream copy seeked on the
  // output side drops the video up to the next keyframe, so a clip shorter
  // than the keyframe interval would have no video at all.
  const bool seek_after_input = plan.decode_from_start || plan.decode_from_text;
  if (plan.decode_from_start) append_args(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
  // From the start no seek is asked for: it would land past a keyframe that
  // opens the file.
  if (plan.decode_from_text && *plan.decode_from_text != seconds_text(0)) {
    append_args(args, {"-ss", *plan.decode_from_text});
  }
  if (!seek_after_input) append_args(args, {"-ss", plan.seek_text, "-t", plan.length_text});
  append_input(args, media_path_arg(paths.video));
  if (seek_after_input) append_args(args, {"-ss", plan.seek_text, "-t", plan.length_text});
  append_stream_selection(args);
  if (plan.no_sound) args.emplace_back("-an");
  if (plan.reencode) {
    append_reencode(args, ReencodeInputs{.format = plan.format,
                                         .h264_args = h264_args,
                                         .audio_codec = plan.codecs.audio,
                                         .kbps = plan.rates.kbps,
                                         .odd_size = plan.odd_size,
                                         .avi_rate = plan.avi_rate});
  } else {
    append_args(args, {"-c", "copy"});
    if (plan.avi_rate) append_args(args, {"-r", *plan.avi_rate});
    if ((plan.format == "mp4" || plan.format == "mov") && plan.is_ts && plan.codecs.audio == "aac") {
      append_args(args, {"-bsf:a", "aac_adtstoasc"});
    }
  }
  // Every output names its format: the name may carry no usable extension
  // (an empty pattern's second clip is ".mp4_2").
  append_args(args, {"-progress", "pipe:1", "-f", paths.temp ? "mp4" : plan.format});
  args.push_back(media_path_arg(paths.target()));
  return args;
}

std::vector<std::string> clip_remux_pass_args(const ClipPaths& paths, const RemuxOptions& options) {
  return faststart_remux_args(media_path_arg(paths.temp.value_or(paths.target())), media_path_arg(paths.output),
                              options);
}

}  // namespace torvel
