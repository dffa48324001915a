/*
 * Builds the ffmpeg argument lists of the preview passes. A direct pass takes the input arguments
 * plus an output that encodes straight into MP4. The other route takes the same input arguments
 * plus a Matroska intermediate output, then remux_pass_args copies that intermediate into MP4
 * without re-encoding. Every pass keeps only the first video stream.
 */
#include "commands/preview/preview_args.h"

#include <cmath>

#include "utils/ffmpeg_args.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

// The "?" lets the map match nothing instead of failing when there is no video stream. Audio,
// subtitles and data are dropped.
const std::vector<std::string> VIDEO_ONLY = {"-map", "0:v:0?", "-an", "-sn", "-dn"};

}  // namespace

std::optional<std::string> duration_text(double duration_s) {
  // NaN, infinity, zero and negative durations give no "-t", so the pass reads the whole input.
  if (!std::isfinite(duration_s) || duration_s <= 0.0) return std::nullopt;
  return fixed_decimal_text(duration_s, 3);
}

std::vector<std::string> encoding_pass_input_args(const std::optional<std::string>& duration, const std::string& input,
                                                  bool tolerant, bool timestamp_jumps) {
  std::vector<std::string> args = ffmpeg_head(FfmpegHead::Preview);
  if (tolerant) append_args(args, ts_input_options(timestamp_jumps));
  // Placed before the input, "-t" limits how much of the input is read.
  if (duration) append_args(args, {"-t", *duration});
  append_input(args, input);
  append_args(args, VIDEO_ONLY);
  return args;
}

void append_direct_pass_output(std::vector<std::string>& args, const std::string& output) {
  append_args(args, {"-vf", DIRECT_FILTER, "-threads", "0", "-movflags", "+faststart", "-f", "mp4", output});
}

void append_intermediate_pass_output(std::vector<std::string>& args, const std::string& intermediate) {
  append_args(args, {"-vf", INTERMEDIATE_FILTER, "-threads", "0", "-f", "matroska", intermediate});
}

std::vector<std::string> remux_pass_args(const std::string& intermediate, const std::string& output) {
  std::vector<std::string> args = ffmpeg_head(FfmpegHead::Preview);
  append_input(args, intermediate);
  append_args(args, VIDEO_ONLY);
  // The stream is copied unchanged, and only the container changes.
  append_args(args, {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", output});
  return args;
}

}  // namespace torvel
