/*
 * Reads ffmpeg's machine progress lines (key=value on standard output) and its human statistics
 * lines (on standard error) into one FfmpegProgress. Both parsers record byte counts through
 * record_bytes, which keeps the previous sample and time to derive a write rate, so samples must
 * arrive in the order they were taken. Statistics times only move out_time_us forward.
 */
#include "utils/progress.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/core/text.h"
#include "utils/number_text.h"

namespace torvel {

namespace {

// Reads "H:M:S.fraction" as microseconds; example "00:01:02.5" gives 62 s and fraction "500000",
// so 62,500,000; colon parts past the third are ignored.
std::optional<double> read_out_time(std::string_view value) {
  const std::size_t dot = value.find('.');
  const std::string_view whole = value.substr(0, dot);
  const std::string_view fraction_text = dot == std::string_view::npos ? std::string_view("0") : value.substr(dot + 1);
  const auto parts = split_at(whole, ':');
  if (parts.size() < 3) return std::nullopt;
  const auto h = read_unsigned_decimal(parts[0]);
  const auto m = read_unsigned_decimal(parts[1]);
  const auto s = read_unsigned_decimal(parts[2]);
  if (!h || !m || !s) return std::nullopt;
  std::string fraction(trim_unicode(fraction_text));
  if (fraction.size() < 6) fraction.append(6 - fraction.size(), '0');
  // Pads to six digits or cuts extra ones, so "1234567" keeps 123456 µs.
  fraction.resize(6);
  for (char c : fraction) {
    // Only the six kept characters are checked; a non-ASCII byte rejects the time.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const auto f = read_unsigned_decimal(fraction);
  if (!f) return std::nullopt;
  const double seconds = static_cast<double>(*h) * 3600.0 + static_cast<double>(*m) * 60.0 + static_cast<double>(*s);
  return seconds * 1'000'000.0 + static_cast<double>(*f);
}

// Example: 1.5 kiB gives 1536; zero, negative or NaN give 0, and anything at or above 2^64 gives
// the largest value.
std::uint64_t kib_to_bytes(double kib) {
  const double bytes = kib * 1024.0;
  if (std::isnan(bytes) || bytes <= 0.0) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::string_view strip_trailing_kb(std::string_view text) {
  while (text.size() >= 2 && text.substr(text.size() - 2) == "kB") text.remove_suffix(2);
  return text;
}

}  // namespace

std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

void record_bytes(FfmpegProgress& state, std::uint64_t bytes) { record_bytes(state, bytes, monotonic_now()); }

void record_bytes(FfmpegProgress& state, std::uint64_t bytes, std::chrono::steady_clock::time_point now) {
  // The size is stored even on the first sample, which sets no rate because no earlier sample
  // exists.
  state.total_size = bytes;
  if (state.last_sample_at) {
    double elapsed = std::chrono::duration<double>(now - *state.last_sample_at).count();
    // Equal, backward or NaN elapsed times are floored at 1 ms so the division stays finite.
    if (!(elapsed >= 0.001)) elapsed = 0.001;
    // A shrinking size counts as zero bytes written; example: 1,048,576 more bytes in 0.5 s gives
    // 2048 KiB/s.
    const std::uint64_t delta = bytes >= state.last_sample_bytes ? bytes - state.last_sample_bytes : 0;
    state.write_rate_kibps = static_cast<double>(delta) / elapsed / 1024.0;
  }
  state.last_sample_at = now;
  state.last_sample_bytes = bytes;
}

void parse_progress_line(FfmpegProgress& state, std::string_view line) {
  const std::size_t eq = line.find('=');
  // Lines without '=' are ignored; unreadable values leave the state as it was.
  if (eq == std::string_view::npos) return;
  const std::string_view key = trim_unicode(line.substr(0, eq));
  const std::string_view value = trim_unicode(line.substr(eq + 1));
  if (key == "out_time_us" || key == "out_time_ms") {
    // ffmpeg writes microseconds under both keys.
    if (auto us = read_unsigned_decimal(value)) state.out_time_us = static_cast<double>(*us);
  } else if (key == "out_time") {
    if (auto us = read_out_time(value)) state.out_time_us = *us;
  } else if (key == "total_size") {
    if (auto bytes = read_unsigned_decimal(value)) record_bytes(state, *bytes);
  } else if (key == "progress") {
    // Kept as given, for example "continue" or "end".
    state.progress = std::string(value);
  }
}

// Returns true for any line holding "time=" or "size=", even when no value in it reads; example
// "size=256kB time=00:00:01.50" records 262,144 bytes and 1,500,000 µs.
bool parse_stats_line(FfmpegProgress& state, std::string_view line) {
  line = trim_unicode(line);
  if (line.find("time=") == std::string_view::npos && line.find("size=") == std::string_view::npos) return false;
  std::optional<std::uint64_t> bytes;
  std::optional<double> time_us;
  for (std::string_view piece : split_whitespace(line)) {
    // A piece must hold at least its five-letter key; a later readable piece of the same key
    // replaces an earlier one, and an unreadable one clears it.
    if (piece.size() < 5) continue;
    if (piece.starts_with("size=")) {
      std::string_view rest = trim_unicode(strip_trailing_kb(trim_unicode(piece.substr(5))));
      if (auto kib = read_decimal_number(rest)) {
        bytes = kib_to_bytes(*kib);
      } else {
        bytes.reset();
      }
    } else if (piece.starts_with("time=")) {
      const auto parts = split_at(trim_unicode(piece.substr(5)), ':');
      std::optional<double> h, m, s;
      if (parts.size() >= 3)
        h = read_decimal_number(parts[0]), m = read_decimal_number(parts[1]), s = read_decimal_number(parts[2]);
      if (h && m && s) {
        time_us = (*h * 3600.0 + *m * 60.0 + *s) * 1'000'000.0;
      } else {
        time_us.reset();
      }
    }
  }
  if (bytes) record_bytes(state, *bytes);
  // The time only moves forward, so a statistics line never lowers a time already set by a
  // progress line.
  if (time_us && *time_us > state.out_time_us) state.out_time_us = *time_us;
  return true;
}

}  // namespace torvel
