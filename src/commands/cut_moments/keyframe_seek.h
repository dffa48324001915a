// Where a stream copy out of a transport stream has to start. A transport
// stream has no keyframe index, so ffmpeg's seek lands on any frame and a
// stream copy then drops the video up to the next keyframe: a clip shorter
// than the keyframe interval would have no video at all. The copy therefore
// starts at the last keyframe at or before the clip's start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

class App;

// How far back from the clip's start a keyframe is looked for.
inline constexpr double KEYFRAME_LOOK_BACK_S = 30.0;

// How much of the picture before the window a copy into a container that
// cannot hide it may show (at 0.5 s, about a frame of rounding more).
inline constexpr double MAX_SHOWN_LEAD_IN_S = 0.5005;

// A keyframe as the listing gives it, in seconds from the file's start.
struct KeyframeBefore {
  double shown_s = 0.0;
  double decoded_s = 0.0;
};

// ffprobe's arguments listing the first video stream's packets from
// `from_s` to `to_s` (seconds from the start of the file) and the file's start
// time.
[[nodiscard]] std::vector<std::string> keyframe_probe_args(const std::filesystem::path& video, double from_s,
                                                           double to_s);

// From that listing: the last keyframe shown at or before `start_s` (a
// packet without a presentation time is shown when it is decoded); nothing
// when there is none.
[[nodiscard]] std::optional<KeyframeBefore> keyframe_from_listing(std::string_view listing, double start_s);

// The seek of a stream copy out of a transport stream: in whole
// milliseconds, just ahead of the keyframe's decoding time. A seek in a file
// with a keyframe index lands on the last indexed keyframe at or before it,
// which may be an earlier one, but never a later one.
[[nodiscard]] double seek_ahead_of(const KeyframeBefore& keyframe);
// The seek onto the keyframe itself in a file with a keyframe index: its
// time, rounded up to whole milliseconds, so the seek cannot land on the
// keyframe before it.
[[nodiscard]] double seek_onto(const KeyframeBefore& keyframe);

// `seek_ahead_of` the listing's keyframe; nothing when there is none.
[[nodiscard]] std::optional<double> keyframe_seek_from_listing(std::string_view listing, double start_s);

// Runs ffprobe (which tells keyframes by their content, not by what the
// file's index claims); nothing when it fails or finds no keyframe within
// KEYFRAME_LOOK_BACK_S.
[[nodiscard]] std::optional<KeyframeBefore> find_keyframe_before(App& app, const std::filesystem::path& video,
                                                                 double start_s);

}  // namespace torvel
