// How long a source really is. A transport stream's container duration is
// the distance from its first to its last timestamp; in a recording whose
// timestamps jump (segments joined with cat, a DVR that restarted its
// clock) that distance is meaningless: a 10 s file can read as 25 hours.
// ffmpeg itself joins such jumps when it reads the file, so every pass and
// every check of such a source goes by the length its packets add up to.
// So does an MPEG source whose container gives no length or only a guess.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

class App;
struct VideoProbe;

// A step between two packets larger than this, or any step back, is a jump:
// ffmpeg's own threshold for joining the timestamps of a transport stream.
inline constexpr double TIMESTAMP_JUMP_S = 10.0;

// ffprobe's arguments listing the first video stream's packets of `video`.
[[nodiscard]] std::vector<std::string> content_probe_args(const std::filesystem::path& video);

// From the same listing, when no packet has a time (a program stream that
// carries no timestamps): what the packets' durations add up to.
[[nodiscard]] std::optional<double> untimed_length_from_listing(std::string_view listing);

// What one listing of a file's packets gave: their length, or nothing when
// no packet has a time, and then what their durations add up to; and where
// in the file each run after the first starts (its first packet's byte
// offset), empty when a run's start has no offset.
struct ContentLength {
  std::optional<double> seconds;
  std::optional<double> untimed_seconds = std::nullopt;
  std::vector<std::uint64_t> joins = {};
};

// From that listing (pts, dts, duration, byte offset per line): the length
// of the runs of packets between jumps, added up, and where the runs start.
[[nodiscard]] ContentLength content_from_listing(std::string_view listing);

// Lists the packets of `source` (one ffprobe run); nothing when the listing
// could not be made.
[[nodiscard]] std::optional<ContentLength> list_content_length(App& app, const std::filesystem::path& source);

// Whether a content length tells a different story than the container.
[[nodiscard]] bool lengths_disagree(double container_s, double content_s);

// Which length a source goes by.
enum class MeasuredLength {
  Container,
  // Its packets', on timestamps a seek can use.
  Content,
  // Its packets', on timestamps that jump or that it does not carry: a seek
  // lands anywhere, so it is decoded from its start.
  UnseekableContent,
};

// A transport stream whose timestamps jump, and an MPEG source whose length
// is unsure (`VideoProbe::length_unsure`), get the length of their content
// as the probe's duration. Every other source (and one that cannot be
// listed) keeps the container's duration. The listing is remembered with
// the file's probe (`remembered_content_length`).
[[nodiscard]] MeasuredLength measure_by_content(App& app, const std::filesystem::path& source, VideoProbe& probe);

}  // namespace torvel
