// How a user's path is handed to ffmpeg and ffprobe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvel {

// The path as one tool argument that is always read as a local file: made
// absolute and prefixed with "file:", so that a name such as "-x.mp4" is not
// taken for an option and "a:b.mp4" not for a protocol. The bytes of the
// path are kept as they are (a name that is not valid UTF-8 still opens).
// Use it for every input and output path of a tool command line.
[[nodiscard]] std::string media_path_arg(const std::filesystem::path& path);

// The demuxers of the containers the program accepts (ts, mts and m2ts:
// mpegts; mp4 and mov: mov; avi; mpg and mpeg: mpeg, or mpegvideo for a
// bare MPEG-1/2 video stream; flv) and of its own
// Matroska intermediate. A file is read only by one of these, whatever its
// name says: a playlist named "x.mp4" would otherwise pull other files in.
inline constexpr const char* INPUT_FORMAT_WHITELIST = "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska";

// The folder of the system's ffmpeg and ffprobe, fixed when the program is
// built: an installed program finds its tools there when none sit beside it.
[[nodiscard]] std::filesystem::path system_tools_dir();

// "-format_whitelist", the list: given before every tool input.
[[nodiscard]] std::vector<std::string> input_format_args();

// ffprobe's arguments that print `entries` ("format=duration:...") of `file`
// as JSON, with only errors on its standard error.
[[nodiscard]] std::vector<std::string> json_probe_args(const std::string& entries, const std::filesystem::path& file);

}  // namespace torvel
