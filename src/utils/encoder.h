// Choosing the H.264 encoder of the installed ffmpeg (once per run) and the
// encoder arguments built on it.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

class App;

enum class EncoderKind { X264, OpenH264, Other };

struct H264Encoder {
  std::string name;  // "libx264", "libopenh264" or "h264"
  EncoderKind kind = EncoderKind::Other;
};

// A once-filled cell: empty until the first successful detection stores its
// choice, then fixed; a later store is dropped. Reading needs no lock.
class EncoderCache {
 public:
  EncoderCache() = default;
  ~EncoderCache();
  EncoderCache(const EncoderCache&) = delete;
  EncoderCache& operator=(const EncoderCache&) = delete;
  // Null while empty. A filled value lives as long as the cache; the
  // process's cache is never destroyed.
  [[nodiscard]] const H264Encoder* get() const;
  void fill(const H264Encoder& encoder);

 private:
  std::atomic<const H264Encoder*> value_{nullptr};
};

// The one cache of the process, used by the builders below.
[[nodiscard]] EncoderCache& process_encoder_cache();

// The cached choice, or a fresh detection (`ffmpeg -hide_banner -encoders`).
// Errors: the child-process facility's text, "ffmpeg -encoders failed", the
// listing run's standard error, "No H.264 encoder found in bundled ffmpeg".
// Blocks while ffmpeg runs; any thread.
[[nodiscard]] std::expected<H264Encoder, std::string> detect_h264_encoder(App& app);
// The same with a given cache (tests use a fresh one).
[[nodiscard]] std::expected<H264Encoder, std::string> detect_h264_encoder(App& app, EncoderCache& cache);

// libx264, else libopenh264, else h264, as listed.
[[nodiscard]] std::expected<H264Encoder, std::string> choose_h264_encoder(std::string_view listing);

// True when some line of the listing has `name` as its second piece.
[[nodiscard]] bool encoder_listed(std::string_view listing, std::string_view name);

// Append to `args`; nothing is appended on failure.
[[nodiscard]] std::expected<void, std::string> preview_encoder_args(App& app, std::vector<std::string>& args,
                                                                    std::string_view crf, std::string_view preset);
[[nodiscard]] std::expected<void, std::string> job_encoder_args(App& app, std::vector<std::string>& args,
                                                                std::string_view crf, std::string_view preset,
                                                                double maxrate_kbps, double bufsize_kbps);
// The same builders for a known encoder (no detection), for tests and callers
// that already hold the choice.
void append_preview_encoder_args(const H264Encoder& encoder, std::vector<std::string>& args, std::string_view crf,
                                 std::string_view preset);
void append_job_encoder_args(const H264Encoder& encoder, std::vector<std::string>& args, std::string_view crf,
                             std::string_view preset, double maxrate_kbps, double bufsize_kbps);

// The H.264 part of a job's re-encode into mp4 or mov: crf 23, preset fast,
// and rate limits from the source's average bit rate (`job_bit_rates` of
// the whole source, also for a clip of it).
[[nodiscard]] std::vector<std::string> job_h264_args(const H264Encoder& encoder, double size_bytes, double duration_s);

// What a job prepares before it writes anything for a file or clip: the
// H.264 arguments when it re-encodes into mp4 or mov (detecting the encoder),
// else nothing. Errors are `detect_h264_encoder`'s.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> prepare_h264_args(App& app, bool reencode,
                                                                                     std::string_view format,
                                                                                     double size_bytes,
                                                                                     double duration_s);

// "-b:v", v, "-maxrate", m, "-bufsize", b, each rounded and raised to its
// floor (200, 300, 600 k), and kept within what the encoders accept
// (MAX_RATE_KBPS, MAX_BUFFER_KBPS of bit_rates.h).
void push_bitrate_args(std::vector<std::string>& args, double target_kbps, double maxrate_kbps, double bufsize_kbps);

}  // namespace torvel
