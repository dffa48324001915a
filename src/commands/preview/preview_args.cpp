#include "commands/preview/preview_args.h"

#include <cmath>

#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

const std::vector<std::string> kHead = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
// Tolerates broken and discontinuous transport streams.
const std::vector<std::string> kTsInputOptions = {"-analyzeduration",
                                                  "5M",
                                                  "-probesize",
                                                  "5M",
                                                  "-fflags",
                                                  "+genpts+discardcorrupt+igndts",
                                                  "-err_detect",
                                                  "ignore_err",
                                                  "-avoid_negative_ts",
                                                  "make_zero",
                                                  "-max_interleave_delta",
                                                  "0"};
const std::vector<std::string> kVideoOnly = {"-map", "0:v:0?", "-an", "-sn", "-dn"};

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

}  // namespace

std::optional<std::string> duration_text(double duration_s) {
  if (!std::isfinite(duration_s) || duration_s <= 0.0) return std::nullopt;
  return fixed_decimal_text(duration_s, 3);
}

std::vector<std::string> encoding_pass_input_args(const std::optional<std::string>& duration, const std::string& input,
                                                  bool ts_input_options) {
  std::vector<std::string> args = kHead;
  if (ts_input_options) append(args, kTsInputOptions);
  if (duration) append(args, {"-t", *duration});
  append(args, input_format_args());
  append(args, {"-i", input});
  append(args, kVideoOnly);
  return args;
}

void append_direct_pass_output(std::vector<std::string>& args, const std::string& output) {
  append(args, {"-vf", std::string(DIRECT_FILTER), "-threads", "0", "-movflags", "+faststart", "-f", "mp4", output});
}

void append_intermediate_pass_output(std::vector<std::string>& args, const std::string& intermediate) {
  append(args, {"-vf", std::string(INTERMEDIATE_FILTER), "-threads", "0", "-f", "matroska", intermediate});
}

std::vector<std::string> remux_pass_args(const std::string& intermediate, const std::string& output) {
  std::vector<std::string> args = kHead;
  append(args, input_format_args());
  append(args, {"-i", intermediate});
  append(args, kVideoOnly);
  append(args, {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", output});
  return args;
}

}  // namespace torvel
