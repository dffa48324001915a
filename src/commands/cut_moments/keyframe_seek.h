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

// ffprobe's arguments listing the first video stream's packets from
// `from_s` to `to_s` (seconds from the start of the file) and the file's start
// time.
[[nodiscard]] std::vector<std::string> keyframe_probe_args(const std::filesystem::path& video, double from_s,
                                                           double to_s);

// From that listing: the seek (seconds from the start of the file, in whole
// milliseconds, just ahead of the keyframe's decoding time) of the last
// keyframe shown at or before `start_s`; nothing when there is none.
[[nodiscard]] std::optional<double> keyframe_seek_from_listing(std::string_view listing, double start_s);

// Runs ffprobe; nothing when it fails or finds no keyframe.
[[nodiscard]] std::optional<double> find_copy_seek(App& app, const std::filesystem::path& video, double start_s);

}  // namespace torvel
