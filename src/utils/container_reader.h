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
  // Asked for with `decode_first_picture`: where the first video stream's
  // first shown picture lies on the file's timeline, why its first packets
  // do not decode cleanly (nothing when they do), and how much picture
  // before its first decoded frame could not be shown.
  std::optional<double> picture_start_s{};
  std::optional<std::string> picture_fault{};
  std::optional<double> undecoded_s{};
};

// Opens `file` only through the demuxers of INPUT_FORMAT_WHITELIST and
// reads its stream information. A failure is what ffprobe -v error would
// have said, trimmed: the library's error lines, then "file:<path>: <reason>".
// `decode_first_picture` also decodes the first video stream from its first
// packet up to its first picture (a stream copy that starts on a frame that
// is not a true keyframe decodes to garbage).
[[nodiscard]] std::expected<ContainerListing, std::string> read_container(const std::filesystem::path& file,
                                                                          bool decode_first_picture = false);

}  // namespace torvel
