// Bit-rate figures of the jobs' re-encodes and how they become ffmpeg
// arguments. Every figure is clamped to what the encoders accept, so a
// source whose duration reads as 0 (or as nonsense) still encodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvel {

// Ceilings in kbit/s: far above any source the jobs meet, and within the
// range of ffmpeg's rate options (the buffer size is a 32-bit bit count).
inline constexpr std::int64_t MAX_RATE_KBPS = 100'000;
inline constexpr std::int64_t MAX_BUFFER_KBPS = 200'000;

// Rounded half away from zero, then kept within [floor, ceiling]; not a
// number gives the floor.
[[nodiscard]] std::int64_t clamped_kbps(double value, std::int64_t floor, std::int64_t ceiling);

// "7600k"
[[nodiscard]] std::string kbps_arg(std::int64_t kbps);

// The rate figures of a re-encode of `size_bytes` spread over `seconds`
// (a whole source, or one clip): kbps = max(size × 8 / max(seconds, 0.001) /
// 1000, 200), maxrate = max(round(1.1 × kbps), 600), bufsize =
// max(round(2 × maxrate), 1200).
struct JobBitRates {
  double kbps = 0.0;
  double maxrate = 0.0;
  double bufsize = 0.0;
};
[[nodiscard]] JobBitRates job_bit_rates(double size_bytes, double seconds);

// The MPEG-4 Part 2 (AVI) rates: "-b:v" v, "-maxrate" m, "-bufsize" 2 × m
// with v = max(round(0.95 × kbps), 800), m = max(round(1.15 × v), 1000).
void push_mpeg4_bitrate_args(std::vector<std::string>& args, double kbps);

}  // namespace torvel
