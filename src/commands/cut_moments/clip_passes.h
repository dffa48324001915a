// How one clip is cut: copied stream by stream or re-encoded, the bit-rate
// figures of a re-encode, and the exact ffmpeg argument lists. Pure, so the
// decision table is tested without processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cut_moments/clip_window.h"
#include "utils/bit_rates.h"

namespace torvel {

struct ClipCodecs {
  std::optional<std::string> video;
  std::optional<std::string> audio;
};

// From the whole video's average rate (its size over its duration): a clip of
// a few seconds of a large file must not ask for the file's size per clip
// second. The argument builders keep the figures within what the encoders
// accept.
[[nodiscard]] JobBitRates clip_bit_rates(double size_bytes, double duration_s);

// `format` is lower-cased and one of the output formats.
[[nodiscard]] bool clip_needs_reencode(std::string_view format, bool same_format, const ClipCodecs& codecs);

struct CutPassPlan {
  std::filesystem::path video;
  std::filesystem::path output;
  std::optional<std::filesystem::path> temp;  // stream copy into mp4 from another container
  std::filesystem::path target;               // where the main pass writes
  std::string format;                         // lower-cased output format
  bool same_format = false;
  bool is_ts = false;
  bool reencode = false;
  ClipCodecs codecs;
  JobBitRates rates;
  std::string seek_text;
  std::string length_text;
};

[[nodiscard]] CutPassPlan plan_clip_passes(const std::filesystem::path& video, const std::filesystem::path& output,
                                           std::string_view format, bool same_format, bool is_ts,
                                           const ClipCodecs& codecs, double size_bytes, double duration_s,
                                           const ClipWindow& window);

// A stream copy that must start earlier, at a keyframe: it still ends where
// the window ends.
void start_copy_at(CutPassPlan& plan, const ClipWindow& window, double seek_s);

// The temporary file of a stream copy into mp4: the output with its
// extension replaced by "mp4.part".
[[nodiscard]] std::filesystem::path temp_part_path(const std::filesystem::path& output);

// Three digits after the point, rounded.
[[nodiscard]] std::string seconds_text(double seconds);

// `h264_args`: what `job_encoder_args` appended, used only for an mp4 or mov
// re-encode.
[[nodiscard]] std::vector<std::string> clip_main_pass_args(const CutPassPlan& plan,
                                                           const std::vector<std::string>& h264_args);
// Moves the index of the temporary file to the front, into the output.
[[nodiscard]] std::vector<std::string> clip_remux_pass_args(const CutPassPlan& plan);

}  // namespace torvel
