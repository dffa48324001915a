/*
 * Turns a size and a duration into target, peak and buffer rates, and writes rates as ffmpeg
 * arguments. job_bit_rates gives unclamped doubles; the push functions pass each figure through
 * clamped_kbps and kbps_arg before appending.
 */
#include "utils/bit_rates.h"

#include <algorithm>
#include <cmath>

#include "utils/encoder.h"

namespace torvel {

std::int64_t clamped_kbps(double value, std::int64_t floor, std::int64_t ceiling) {
  // NaN fails every comparison below, so it is caught first.
  if (std::isnan(value)) return floor;
  const double rounded = std::round(value);
  // Compared as floating point first, so no out-of-range conversion happens.
  if (rounded <= static_cast<double>(floor)) return floor;
  if (rounded >= static_cast<double>(ceiling)) return ceiling;
  return static_cast<std::int64_t>(rounded);
}

std::string kbps_arg(std::int64_t kbps) { return std::to_string(kbps) + "k"; }

JobBitRates job_bit_rates(double size_bytes, double seconds) {
  JobBitRates rates;
  // Example: 75,000,000 bytes over 60 s give 10,000 kbps, maxrate 11,000, bufsize 22,000. A
  // duration of 0 is raised to 0.001 s, so the division stays finite.
  rates.kbps = std::fmax(size_bytes * 8.0 / std::fmax(seconds, 0.001) / 1000.0, 200.0);
  rates.maxrate = std::fmax(std::round(1.1 * rates.kbps), 600.0);
  rates.bufsize = std::fmax(std::round(2.0 * rates.maxrate), 1200.0);
  return rates;
}

void push_bitrate_args(std::vector<std::string>& args, double target_kbps, double maxrate_kbps, double bufsize_kbps) {
  const auto v = clamped_kbps(target_kbps, 200, MAX_RATE_KBPS);
  const auto m = clamped_kbps(maxrate_kbps, 300, MAX_RATE_KBPS);
  const auto b = clamped_kbps(bufsize_kbps, 600, MAX_BUFFER_KBPS);
  args.insert(args.end(), {"-b:v", kbps_arg(v), "-maxrate", kbps_arg(m), "-bufsize", kbps_arg(b)});
}

void push_mpeg4_bitrate_args(std::vector<std::string>& args, double kbps) {
  // Example: kbps 4000 gives v 3800, m 4370 and bufsize 8740k; 2 × m can reach at most 200,000.
  const auto v = clamped_kbps(0.95 * kbps, 800, MAX_RATE_KBPS);
  const auto m = clamped_kbps(1.15 * static_cast<double>(v), 1000, MAX_RATE_KBPS);
  args.insert(args.end(), {"-b:v", kbps_arg(v), "-maxrate", kbps_arg(m), "-bufsize", kbps_arg(2 * m)});
}

}  // namespace torvel
