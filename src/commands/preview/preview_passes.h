// The ffmpeg passes that write a preview: one direct encoding pass for a plain
// source; for a transport stream an encoding pass into a Matroska
// intermediate and a stream-copy remux, with a tolerant direct pass in place
// of both when the first fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/pass_runner.h"

namespace torvel {

class App;
class TempOutput;

// Each ffmpeg run is killed once this much time has passed since its start,
// whether or not it writes anything.
inline constexpr std::chrono::steady_clock::duration PREVIEW_TIME_BUDGET = std::chrono::seconds(600);

// What a preview's file may grow to past four times its source's size.
inline constexpr std::uint64_t PREVIEW_SIZE_HEADROOM = std::uint64_t{64} << 20;

// No preview nor intermediate is larger than 4 × the source's size plus the
// headroom: a pass past it is stuck making copies of frames.
[[nodiscard]] std::uint64_t preview_size_bound(std::uint64_t source_bytes,
                                               std::uint64_t headroom = PREVIEW_SIZE_HEADROOM);

// What a preview's passes are held to besides the time budget, and how they
// read the source.
struct PreviewPassBounds {
  std::uint64_t max_bytes = UINT64_MAX;  // of each file a pass writes
  bool timestamp_jumps = false;          // the tolerant options without "+igndts"
};

// One ffmpeg run within `budget`: success on exit code 0; otherwise the
// runner's error text, "ffmpeg timeout" when the budget killed it, or
// "ffmpeg output too large" when `bound`'s file grew past it.
[[nodiscard]] std::expected<void, std::string> run_ffmpeg_with_timeout(
    App& app, const std::vector<std::string>& args, std::chrono::steady_clock::duration budget,
    const std::optional<OutputBound>& bound = std::nullopt);

// The direct pass into `output`, a temporary the caller holds for as long as
// it uses the file.
[[nodiscard]] std::expected<void, std::string> run_preview_pass(App& app, const std::optional<std::string>& duration,
                                                                const std::filesystem::path& source,
                                                                const TempOutput& output, bool ts_input_options,
                                                                std::chrono::steady_clock::duration budget,
                                                                const PreviewPassBounds& bounds = {});

// Pass 1 into `intermediate`, held (claimed as a temporary) while it exists,
// then the remux into `output`; the intermediate is removed whatever
// happens. When pass 1 fails in any way, its claim included, its text is
// dropped and the tolerant direct pass decides.
[[nodiscard]] std::expected<void, std::string> run_transport_stream_passes(
    App& app, const std::optional<std::string>& duration, const std::filesystem::path& source,
    const std::filesystem::path& intermediate, const TempOutput& output, std::chrono::steady_clock::duration budget,
    const PreviewPassBounds& bounds = {});

}  // namespace torvel
