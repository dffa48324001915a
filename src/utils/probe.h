// Reading a video's duration, recording time and codecs with ffprobe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/file_system.h"
#include "utils/date_time.h"

namespace torvel {

class App;

// A frame rate as ffprobe lists it ("30000/1001"); 0/0 when not known.
struct FrameRate {
  long long num = 0;
  long long den = 0;
  [[nodiscard]] bool known() const { return num > 0 && den > 0; }
  [[nodiscard]] double value() const { return known() ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
};

// Of a video stream: the rate its timestamps tick at ("r_frame_rate") and
// its frames over its duration ("avg_frame_rate").
struct FrameRates {
  FrameRate base;
  FrameRate average;
};

// "N/D" with whole numbers; anything else is not known.
[[nodiscard]] FrameRate parse_frame_rate(std::string_view text);

struct VideoProbe {
  double duration_s = 0.0;  // 0.0 when unknown; not clamped
  // How far into that duration the first frame comes, where the container
  // counts from zero (MP4/MOV, Matroska); a copy into another container
  // starts at its first frame and is this much shorter.
  double late_start_s = 0.0;
  LocalDateTime creation_time;
  // The container's own recording time, when its tag read; outputs carry it
  // on (ffmpeg drops it when it copies the other tags).
  std::optional<Instant> creation_tag;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  // Where the first audio stream's sound ends, from the file's first
  // timestamp, as the container lists it; none when it does not.
  std::optional<double> sound_end_s;
  // The container gives no duration, or only a guess: the length is its
  // content's (`measure_by_content`).
  bool length_unsure = false;
  // The listing named streams and none of them is video.
  bool no_video_stream = false;
  // Of the first video stream: its size (0 when not listed) and the turn its
  // display matrix asks for, in degrees.
  int width = 0;
  int height = 0;
  int rotation_deg = 0;
  FrameRates rates;
  // A timecode tag, from which the MP4 and MOV muxers make a timecode track
  // of their own.
  bool has_timecode = false;
};

// "No video stream in {file name}": a source the jobs refuse before any pass.
[[nodiscard]] std::expected<void, std::string> require_video_stream(const VideoProbe& probe,
                                                                    const std::filesystem::path& path);

// The ffprobe arguments for `path` (the last one from media_path_arg).
[[nodiscard]] std::vector<std::string> probe_args(const std::string& path);

// The recording time a file gives when its container has none: the birth
// time, else the last-write time where the file system keeps no birth time;
// whole seconds, in local time. Before 1970: "Failed to determine creation
// time".
[[nodiscard]] std::expected<LocalDateTime, std::string> file_recording_time(const FileMetadata& meta);

// Runs ffprobe once, to completion. Errors: the child-process facility's
// text, "Invalid input path", "ffprobe failed: {stderr}", "Failed to
// determine creation time".
[[nodiscard]] std::expected<VideoProbe, std::string> probe_video(App& app, const std::filesystem::path& path);

}  // namespace torvel
