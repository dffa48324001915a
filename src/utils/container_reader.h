// Reading a written file's container in this process with libavformat (the
// library of the same FFmpeg as the tool programs), as ffprobe would list
// it, without starting a process.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvel {

struct ContainerListing {
  // "video", "audio", "data", "subtitle", "attachment" or "unknown", in
  // stream order.
  std::vector<std::string> stream_types;
  std::optional<double> duration_s;  // none when the container gives none
};

// Opens `file` only through the demuxers of INPUT_FORMAT_WHITELIST and
// reads its stream information. A failure is what ffprobe -v error would
// have said, trimmed: the library's error lines, then "file:<path>: <reason>".
[[nodiscard]] std::expected<ContainerListing, std::string> read_container(const std::filesystem::path& file);

}  // namespace torvel
