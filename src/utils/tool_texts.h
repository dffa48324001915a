// The texts the jobs report in more than one place, each written once.
#pragma once

#include <string_view>

namespace torvel {

// A pass that failed without saying why.
inline constexpr std::string_view FFMPEG_FAILED_TEXT = "ffmpeg failed";
// A pass the time budget killed.
inline constexpr std::string_view FFMPEG_TIMEOUT_TEXT = "ffmpeg timeout";
// A pass killed for writing a file larger than its source can explain.
inline constexpr std::string_view FFMPEG_TOO_LARGE_TEXT = "ffmpeg output too large";
// A source whose file name gives no usable stem.
inline constexpr std::string_view INVALID_FILENAME_TEXT = "Invalid filename";
// A video without a recording time of its own or of its file.
inline constexpr std::string_view NO_CREATION_TIME_TEXT = "Failed to determine creation time";

}  // namespace torvel
