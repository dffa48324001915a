#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "commands/preview/preview_passes.h"

namespace torvel {

class App;

// Answers the path of a small H.264 preview of the video, cached or made now,
// and broadcasts "preview:finish" for every outcome past the first checks.
[[nodiscard]] std::expected<std::string, std::string> prepare_preview(App& app, const std::string& input_path);

// `prepare_preview` with the time budget of each ffmpeg run and the headroom
// of its size bound given: the program always uses PREVIEW_TIME_BUDGET and
// PREVIEW_SIZE_HEADROOM; tests pass small ones.
[[nodiscard]] std::expected<std::string, std::string> build_preview(
    App& app, const std::string& input_path, std::chrono::steady_clock::duration budget,
    std::uint64_t size_headroom = PREVIEW_SIZE_HEADROOM);

}  // namespace torvel
