// Whether an edit list hides the start of a video: a file trimmed by a
// stream copy keeps the frames from the keyframe before its cut and tells
// players to skip them. A container without edit lists (AVI) would show
// them, so such a video is not copied into one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

class App;

// ffprobe's arguments listing the flags of the first video stream's first
// packet.
[[nodiscard]] std::vector<std::string> lead_in_probe_args(const std::filesystem::path& video);

// From that listing: the first packet is one to discard.
[[nodiscard]] bool lead_in_from_listing(std::string_view listing);

// Runs ffprobe; false when it fails.
[[nodiscard]] bool has_hidden_lead_in(App& app, const std::filesystem::path& video);

}  // namespace torvel
