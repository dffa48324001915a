#include "commands/convert/convert_plan.h"

#include <array>
#include <algorithm>

#include "platform/text.h"
#include "utils/bit_rates.h"
#include "utils/encoder.h"
#include "utils/tool_paths.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

const std::array<std::string_view, 6> kHead = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (auto item : more) args.emplace_back(item);
}

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

std::vector<std::string> head() { return {kHead.begin(), kHead.end()}; }

void append_stream_selection(std::vector<std::string>& args) {
  append(args, {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
}

void append_output(std::vector<std::string>& args, std::string_view muxer, const std::filesystem::path& target) {
  // The format is always named, so a target without a usable extension
  // (".mp4", "clip.mp4.part") still gets the right muxer.
  append(args, {"-f", muxer, "-progress", "pipe:1"});
  args.push_back(media_path_arg(target));
}

std::vector<std::string> main_pass(const PassInputs& in) {
  const FilePlan& plan = in.plan;
  auto args = head();
  append(args, input_format_args());
  args.push_back("-i");
  args.push_back(media_path_arg(in.paths.source));
  append_stream_selection(args);
  if (plan.reencode && in.is_ts) append(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
  if (plan.reencode && in.format == "avi") {
    append(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
    push_mpeg4_bitrate_args(args, in.kbps);
    append(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
  } else if (plan.reencode) {
    args.insert(args.end(), in.h264_args.begin(), in.h264_args.end());
    if (in.audio_codec == "aac") {
      append(args, {"-c:a", "copy"});
    } else {
      append(args, {"-c:a", "aac", "-b:a", "128k"});
    }
    append(args, {"-movflags", "+faststart"});
  } else if (in.format == "avi") {
    append(args, {"-c:v", "copy"});
    // AVI wants H.264 in Annex B form; sources from MP4, MOV or MKV carry it
    // length-prefixed, and ffmpeg does not convert it on its own for AVI.
    append(args, {"-bsf:v", "h264_mp4toannexb"});
    if (plan.audio_to_mp3) {
      append(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
    } else {
      append(args, {"-c:a", "copy"});
    }
  } else {
    append(args, {"-c", "copy"});
  }
  append_output(args, in.paths.temp ? "mp4" : muxer_of(in.format), in.paths.target());
  return args;
}

std::vector<std::string> ts_pass_a(const PassInputs& in) {
  auto args = head();
  append(args, {"-analyzeduration", "5M", "-probesize", "5M", "-fflags", "+genpts+discardcorrupt+igndts",
                "-err_detect", "ignore_err", "-avoid_negative_ts", "make_zero", "-max_interleave_delta", "0"});
  append(args, input_format_args());
  args.push_back("-i");
  args.push_back(media_path_arg(in.paths.source));
  append_stream_selection(args);
  append(args, {"-c", "copy"});
  append_output(args, "matroska", *in.paths.intermediate);
  return args;
}

std::vector<std::string> ts_pass_b(const PassInputs& in) {
  auto args = head();
  append(args, input_format_args());
  args.push_back("-i");
  args.push_back(media_path_arg(*in.paths.intermediate));
  append_stream_selection(args);
  append(args, {"-c", "copy"});
  if (in.audio_codec == "aac") append(args, {"-bsf:a", "aac_adtstoasc"});
  append(args, {"-movflags", "+faststart"});
  append_output(args, in.paths.temp ? "mp4" : muxer_of(in.format), in.paths.target());
  return args;
}

std::vector<std::string> remux_pass(const PassInputs& in) {
  auto args = head();
  append(args, input_format_args());
  args.push_back("-i");
  args.push_back(media_path_arg(*in.paths.temp));
  // Every stream the pass before wrote, not only ffmpeg's default pick of
  // one video and one audio stream.
  append(args, {"-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4"});
  args.push_back(media_path_arg(in.paths.output));
  return args;
}

}  // namespace

std::string fill_pattern(std::string_view pattern, std::string_view original_name, std::string_view datetime_start,
                         std::string_view datetime_end) {
  std::string name = replace_all(std::string(pattern), "{original_name}", original_name);
  name = replace_all(std::move(name), "{datetime_start}", datetime_start);
  return replace_all(std::move(name), "{datetime_end}", datetime_end);
}

bool avi_holds_audio(std::string_view codec) {
  static constexpr std::array<std::string_view, 10> kAviAudio = {
      "mp3", "mp2", "ac3", "aac", "dts", "pcm_s16le", "pcm_s24le", "pcm_u8", "pcm_alaw", "pcm_mulaw"};
  return std::ranges::find(kAviAudio, codec) != kAviAudio.end();
}

FilePlan plan_file(const FileFacts& facts) {
  FilePlan plan;
  if (facts.same_file) return plan;
  if (facts.same_format) {
    plan.action = FileAction::PlainCopy;
    return plan;
  }
  plan.action = FileAction::Passes;
  const bool h264 = facts.video_codec == "h264";
  if (facts.format == "avi") {
    plan.reencode = !h264;
    plan.audio_to_mp3 = !plan.reencode && facts.audio_codec && !avi_holds_audio(*facts.audio_codec);
  } else {
    const bool audio_fits = !facts.audio_codec || facts.audio_codec == "aac" || facts.audio_codec == "mp3";
    plan.reencode = !(h264 && audio_fits);
  }
  plan.ts_remux = !plan.reencode && facts.is_ts && facts.format != "avi";
  plan.uses_temp = facts.format == "mp4" && !plan.reencode;
  plan.uses_intermediate = plan.ts_remux;
  if (plan.ts_remux) {
    plan.passes = {PassKind::TsA, PassKind::TsB};
  } else {
    plan.passes = {PassKind::Main};
  }
  if (plan.uses_temp) plan.passes.push_back(PassKind::Remux);
  return plan;
}

std::vector<std::string> convert_h264_args(const H264Encoder& encoder, double size_bytes, double duration_s) {
  const JobBitRates rates = job_bit_rates(size_bytes, duration_s);
  std::vector<std::string> args;
  append_job_encoder_args(encoder, args, "23", "fast", rates.maxrate, rates.bufsize);
  return args;
}

std::string_view muxer_of(std::string_view format) {
  if (format == "mov") return "mov";
  if (format == "avi") return "avi";
  return "mp4";
}

std::vector<std::string> pass_args(PassKind kind, const PassInputs& inputs) {
  switch (kind) {
    case PassKind::Main:
      return main_pass(inputs);
    case PassKind::TsA:
      return ts_pass_a(inputs);
    case PassKind::TsB:
      return ts_pass_b(inputs);
    case PassKind::Remux:
      return remux_pass(inputs);
  }
  return {};
}

}  // namespace torvel
