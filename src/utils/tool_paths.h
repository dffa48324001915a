// How a user's path is handed to ffmpeg and ffprobe.
#pragma once

#include <filesystem>
#include <string>

namespace torvel {

// The path as one tool argument that is always read as a local file: made
// absolute and prefixed with "file:", so that a name such as "-x.mp4" is not
// taken for an option and "a:b.mp4" not for a protocol. The bytes of the
// path are kept as they are (a name that is not valid UTF-8 still opens).
// Use it for every input and output path of a tool command line.
[[nodiscard]] std::string media_path_arg(const std::filesystem::path& path);

}  // namespace torvel
