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

namespace torvel {

struct ClipCodecs {
  std::optional<std::string> video;
  std::optional<std::string> audio;
};

// Highest average rate a clip asks for. Keeps every derived figure (rate, peak
// rate, buffer of twice the peak, in bits) inside the 32-bit range that
// ffmpeg's buffer-size option accepts.
inline constexpr double kMaxClipKbps = 800'000;

struct ClipBitrates {
  double kbps = 0;
  double maxrate = 0;  // H.264 re-encode
  double bufsize = 0;
  double avi_video = 0;  // AVI re-encode: -b:v, -maxrate, and twice it as buffer
  double avi_maxrate = 0;
};

// From the whole video's average rate (its size over its duration): a clip of
// a few seconds of a large file must not ask for the file's size per clip
// second.
[[nodiscard]] ClipBitrates clip_bitrates(double size_bytes, double duration_s);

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
  ClipBitrates rates;
  std::string seek_text;
  std::string length_text;
};

[[nodiscard]] CutPassPlan plan_clip_passes(const std::filesystem::path& video, const std::filesystem::path& output,
                                           std::string_view format, bool same_format, bool is_ts,
                                           const ClipCodecs& codecs, double size_bytes, double duration_s,
                                           const ClipWindow& window);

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
