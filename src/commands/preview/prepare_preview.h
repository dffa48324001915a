#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace torvel {

class App;

// Answers the path of a small H.264 preview of the video, cached or made now,
// and broadcasts "preview:finish" for every outcome past the first checks.
[[nodiscard]] std::expected<std::string, std::string> prepare_preview(App& app, const std::string& input_path);

// `prepare_preview` with the time budget of each ffmpeg run given: the
// program always uses PREVIEW_TIME_BUDGET; tests pass a short one.
[[nodiscard]] std::expected<std::string, std::string> build_preview(App& app, const std::string& input_path,
                                                                    std::chrono::steady_clock::duration budget);

}  // namespace torvel
