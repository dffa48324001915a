#include "commands/convert/convert_plan.h"

#include <algorithm>
#include <array>

#include "platform/core/text.h"
#include "utils/ffmpeg_args.h"
#include "utils/tool_paths.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

void append_output(std::vector<std::string>& args, std::string_view muxer, const std::filesystem::path& target) {
  // The format is always named, so a target without a usable extension
  // (".mp4", "clip.mp4.part") still gets the right muxer.
  append_args(args, {"-f", muxer, "-progress", "pipe:1"});
  args.push_back(media_path_arg(target));
}

std::vector<std::string> main_pass(const PassInputs& in) {
  const FilePlan& plan = in.plan;
  auto args = ffmpeg_head(FfmpegHead::Job);
  append_input(args, media_path_arg(in.paths.source));
  append_stream_selection(args);
  if (plan.reencode && in.is_ts) append_args(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
  if (plan.reencode) {
    append_reencode(args, ReencodeInputs{.format = in.format,
                                         .h264_args = in.h264_args,
                                         .audio_codec = in.audio_codec,
                                         .kbps = in.kbps,
                                         .odd_size = in.odd_size,
                                         .avi_rate = in.avi_rate});
  } else if (in.format == "avi") {
    append_args(args, {"-c:v", "copy"});
    if (in.avi_rate) append_args(args, {"-r", *in.avi_rate});
    // AVI wants H.264 in Annex B form; sources from MP4, MOV or MKV carry it
    // length-prefixed, and ffmpeg does not convert it on its own for AVI.
    append_args(args, {"-bsf:v", "h264_mp4toannexb"});
    if (plan.audio_to_mp3) {
      append_args(args, {"-c:a", "libmp3lame", "-b:a", "128k"});
    } else {
      append_args(args, {"-c:a", "copy"});
    }
  } else {
    append_args(args, {"-c", "copy"});
  }
  append_creation_time(args, in.format, in.creation_tag);
  append_output(args, in.paths.temp ? "mp4" : muxer_of(in.format), in.paths.target());
  return args;
}

// One run between the jumps: the bytes from `start` to `end` (0: the end of
// the file), read as a file of its own.
std::string piece_input(const std::filesystem::path& source, std::uint64_t start, std::uint64_t end) {
  return "subfile,,start," + std::to_string(start) + ",end," + std::to_string(end) + ",,:" + media_path_arg(source);
}

// Each run copied on its own has timestamps without a jump; joined by the
// concat demuxer, each starts where the one before it ends, and the reordered
// frames at a join cannot meet.
std::vector<std::string> ts_pieces_pass_a(const PassInputs& in) {
  const auto& pieces = in.paths.pieces;
  auto args = ffmpeg_head(FfmpegHead::Job);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::uint64_t start = i == 0 ? 0 : in.joins[i - 1];
    const std::uint64_t end = i < in.joins.size() ? in.joins[i] : 0;
    append_args(args, ts_input_options(false));
    append_input(args, piece_input(in.paths.source, start, end));
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string input = std::to_string(i);
    append_args(args, {"-map", input + ":v:0", "-map", input + ":a?", "-sn", "-dn", "-c", "copy"});
    if (i + 1 < pieces.size()) {
      append_args(args, {"-f", "matroska", media_path_arg(pieces[i])});
    } else {
      append_output(args, "matroska", pieces[i]);
    }
  }
  return args;
}

std::vector<std::string> ts_pass_a(const PassInputs& in) {
  if (in.plan.joins_pieces) return ts_pieces_pass_a(in);
  auto args = ffmpeg_head(FfmpegHead::Job);
  append_args(args, ts_input_options(in.timestamp_jumps));
  append_input(args, media_path_arg(in.paths.source));
  append_stream_selection(args);
  append_args(args, {"-c", "copy"});
  append_output(args, "matroska", *in.paths.intermediate);
  return args;
}

std::vector<std::string> ts_pass_b(const PassInputs& in) {
  auto args = ffmpeg_head(FfmpegHead::Job);
  if (in.plan.joins_pieces) {
    append_args(args, {"-f", "concat", "-safe", "0", "-format_whitelist", "concat,matroska", "-i",
                       media_path_arg(*in.paths.piece_list)});
  } else {
    append_input(args, media_path_arg(*in.paths.intermediate));
  }
  append_stream_selection(args);
  append_args(args, {"-c", "copy"});
  if (in.audio_codec == "aac") append_args(args, {"-bsf:a", "aac_adtstoasc"});
  append_args(args, {"-movflags", "+faststart"});
  append_creation_time(args, in.format, in.creation_tag);
  append_output(args, in.paths.temp ? "mp4" : muxer_of(in.format), in.paths.target());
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
  static constexpr std::array<std::string_view, 10> AVI_AUDIO = {
      "mp3", "mp2", "ac3", "aac", "dts", "pcm_s16le", "pcm_s24le", "pcm_u8", "pcm_alaw", "pcm_mulaw"};
  return std::ranges::find(AVI_AUDIO, codec) != AVI_AUDIO.end();
}

FilePlan plan_file(const FileFacts& facts) {
  FilePlan plan;
  if (facts.same_file) return plan;
  if (facts.same_format) {
    plan.action = FileAction::PlainCopy;
    return plan;
  }
  plan.action = FileAction::Passes;
  // Where timestamps jump, ffmpeg joins the runs by their decoding times:
  // a copy can show the last frame before a join and the first after it at
  // once (reordered frames reach past the decoding time). Copied run by run
  // and joined, they cannot; where the runs cannot be told apart in the
  // file, a re-encode times each frame anew.
  const bool jumps_into_edit_list = facts.format != "avi" && facts.timestamp_jumps;
  plan.reencode = needs_reencode(facts.format, StreamCodecs{facts.video_codec, facts.audio_codec}) ||
                  (facts.format == "avi" && avi_copy_misshows(facts.presentation)) ||
                  (jumps_into_edit_list && !facts.jumps_located);
  if (facts.format == "avi") {
    plan.audio_to_mp3 = !plan.reencode && facts.audio_codec && !avi_holds_audio(*facts.audio_codec);
  }
  plan.ts_remux = !plan.reencode && facts.is_ts && facts.format != "avi";
  plan.uses_temp = facts.format == "mp4" && !plan.reencode;
  plan.joins_pieces = plan.ts_remux && jumps_into_edit_list;
  plan.uses_intermediate = plan.ts_remux && !plan.joins_pieces;
  if (plan.ts_remux) {
    plan.passes = {PassKind::TsA, PassKind::TsB};
  } else {
    plan.passes = {PassKind::Main};
  }
  if (plan.uses_temp) plan.passes.push_back(PassKind::Remux);
  return plan;
}

std::string piece_list_text(const std::vector<std::filesystem::path>& pieces) {
  std::string text;
  for (const auto& piece : pieces) {
    // By name alone, read beside the list. Quoted, with a quote closed,
    // escaped and opened again.
    text += "file '" + replace_all(piece.filename().string(), "'", "'\\''") + "'\n";
  }
  return text;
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
      return faststart_remux_args(
          media_path_arg(*inputs.paths.temp), media_path_arg(inputs.paths.output),
          RemuxOptions{.audio_and_video_only = inputs.has_timecode, .creation_tag = inputs.creation_tag});
  }
  return {};
}

}  // namespace torvel
