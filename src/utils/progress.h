// Turning ffmpeg's "-progress pipe:1" lines and statistics lines into one
// running state per pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

struct FfmpegProgress {
  std::optional<std::string> progress;  // "continue" or "end"
  std::optional<std::chrono::steady_clock::time_point> last_sample_at;
  double out_time_us = 0.0;
  std::uint64_t total_size = 0;
  double write_rate_kibps = 0.0;  // KiB per second
  std::uint64_t last_sample_bytes = 0;

  [[nodiscard]] bool ended() const { return progress == "end"; }
};

// The monotonic clock the write rate is measured on.
[[nodiscard]] std::chrono::steady_clock::time_point monotonic_now();

// Takes a byte sample now; the overload with `now` is the same step at a
// given instant.
void record_bytes(FfmpegProgress& state, std::uint64_t bytes);
void record_bytes(FfmpegProgress& state, std::uint64_t bytes, std::chrono::steady_clock::time_point now);
void parse_progress_line(FfmpegProgress& state, std::string_view line);
// True when the line is a statistics line (holds "time=" or "size=").
bool parse_stats_line(FfmpegProgress& state, std::string_view line);

}  // namespace torvel
