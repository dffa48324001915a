// Interim until the media tool layer's path-argument helper lands.
#pragma once

#include <filesystem>
#include <string>

namespace torvel {

// The path for ffmpeg's command line, read as a plain file name: never as an
// option ("-x.mp4") or a protocol ("a:b.mp4").
[[nodiscard]] inline std::string ffmpeg_path_arg(const std::filesystem::path& path) { return "file:" + path.native(); }

}  // namespace torvel
