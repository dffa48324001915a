#pragma once

#include <expected>
#include <string>

namespace torvel {

class App;

// Answers the path of a small H.264 preview of the video, cached or made now.
[[nodiscard]] std::expected<std::string, std::string> prepare_preview(App& app, const std::string& input_path);

}  // namespace torvel
