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
#include "utils/ffmpeg_args.h"
#include "utils/output_check.h"
#include "utils/probe.h"

namespace torvel {

// `format` is lower-cased and one of the output formats. A video already in
// that container is always copied.
[[nodiscard]] bool clip_needs_reencode(std::string_view format, bool same_format, const StreamCodecs& codecs,
                                       const Presentation& presentation = {});

// Everything the plan of one clip is made from, gathered before it is made.
struct ClipFacts {
  std::filesystem::path video;
  std::string format;  // lower-cased output format
  bool same_format = false;
  bool is_ts = false;
  StreamCodecs codecs;
  // `clip_needs_reencode` of the above; also for a transport stream whose
  // timestamps jump or that has no keyframe within reach before the window.
  bool reencode = false;
  double size_bytes = 1.0;  // the whole video's
  double duration_s = 0.0;  // the whole video's
  ClipWindow window;
  // A stream copy that starts on the keyframe before the window's start
  // itself, out of a transport stream or into AVI, where nothing hides what
  // lies before the window: where it seeks (`find_keyframe_before`).
  std::optional<double> copy_seek_s;
  Presentation presentation{};
  bool odd_size = false;      // of the video's picture
  bool has_timecode = false;  // see `RemuxOptions`
  double late_start_s = 0.0;  // `VideoProbe::late_start_s`
  FrameRates rates{};         // of the video's picture
  // A video whose timestamps jump or that carries none; re-encoded.
  bool unseekable = false;
  // Where the video's sound ends (`VideoProbe::sound_end_s`); none: it
  // covers the whole video.
  std::optional<double> sound_end_s{};
};

// How late the first picture of a stream copy may be shown (beyond the
// source's own late first frame).
inline constexpr double COPY_PICTURE_LATE_S = 0.25;

// A window that starts less than this before the sound ends would get a
// frame of it at most, or none: it is cut as if the sound had ended.
inline constexpr double SOUND_EDGE_S = 0.1;

struct CutPassPlan {
  std::string format;  // lower-cased output format
  bool is_ts = false;
  bool reencode = false;
  // Decoded from the start and cut after decoding, with fresh timestamps.
  bool decode_from_start = false;
  // The window lies past the sound's end: the clip has the picture alone.
  bool no_sound = false;
  // A stream copy into mp4 from another container writes a temporary MP4
  // first; the remux pass moves its index to the front into the output.
  bool uses_temp = false;
  StreamCodecs codecs;  // without the audio when `no_sound`
  // From the whole video's average rate (its size over its duration): a clip
  // of a few seconds of a large file must not ask for the file's size per
  // clip second.
  JobBitRates rates;
  std::string seek_text;
  std::string length_text;
  // A re-encode made after a stream copy failed: decoded from here (0: the
  // start of the file) and cut after decoding, at `seek_text`, there
  // counted from this point.
  std::optional<std::string> decode_from_text;
  OutputExpectation expected;  // what the finished clip must hold
  bool odd_size = false;
  bool has_timecode = false;
  std::optional<std::string> avi_rate;  // `avi_frame_rate` for an avi clip
};

[[nodiscard]] CutPassPlan plan_clip_passes(const ClipFacts& facts);

// Whether a stream copy that failed its check with `fault` is made again by
// re-encoding: one whose first picture is broken or late, and a copy into
// its own container that fails on its length or duration alone.
[[nodiscard]] bool copy_gets_reencoded(const ClipFacts& facts, OutputFault fault);

// The re-encode of a clip whose copy failed, decoded from `decode_from_s`
// (a keyframe the content confirms, or the file's start): the seek cannot
// land on a frame an index calls a keyframe but that is none.
[[nodiscard]] CutPassPlan plan_clip_reencode(const ClipFacts& facts, double decode_from_s);

// The files one clip's passes work on.
struct ClipPaths {
  std::filesystem::path video;
  std::filesystem::path output;
  std::optional<std::filesystem::path> temp;  // when the plan uses one

  // Where the main pass writes.
  [[nodiscard]] const std::filesystem::path& target() const { return temp ? *temp : output; }
};

// Three digits after the point, rounded.
[[nodiscard]] std::string seconds_text(double seconds);

// `h264_args`: what `job_h264_args` gives, used only for an mp4 or mov
// re-encode.
[[nodiscard]] std::vector<std::string> clip_main_pass_args(const CutPassPlan& plan, const ClipPaths& paths,
                                                           const std::vector<std::string>& h264_args);
// Moves the index of the temporary file to the front, into the output.
[[nodiscard]] std::vector<std::string> clip_remux_pass_args(const ClipPaths& paths, const RemuxOptions& options = {});

}  // namespace torvel
