/*
 * Finds which H.264 encoder the installed ffmpeg offers and turns that choice into encoder
 * arguments. detect_h264_encoder answers from an EncoderCache when it holds a choice; otherwise it
 * runs "ffmpeg -hide_banner -encoders" and picks the first of libx264, libopenh264 and h264 that
 * appears in the listing. The argument builders either take a known encoder or detect one first.
 * In both the preview and job builders, only libx264 receives crf and preset.
 */
#include "utils/encoder.h"

#include "platform/core/child_process.h"
#include "platform/core/text.h"
#include "utils/bit_rates.h"

namespace torvel {

// The cache owns the one stored copy, because fill deletes any copy that loses, so this frees at
// most one value.
EncoderCache::~EncoderCache() { delete value_.load(std::memory_order_acquire); }

const H264Encoder* EncoderCache::get() const { return value_.load(std::memory_order_acquire); }

void EncoderCache::fill(const H264Encoder& encoder) {
  const H264Encoder* expected = nullptr;
  auto* candidate = new H264Encoder(encoder);
  // Each caller allocates its own copy and tries to swap it in for null. When another thread won
  // the race or the cell was already full, the swap fails and this copy is deleted, so the first
  // stored choice stays.
  if (!value_.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) delete candidate;
}

EncoderCache& process_encoder_cache() {
  // Never destroyed: detections may still read it while the process exits.
  static EncoderCache* cache = new EncoderCache();
  return *cache;
}

bool encoder_listed(std::string_view listing, std::string_view name) {
  for (const std::string_view line : split_lines(listing)) {
    // The second white-space separated piece is the encoder's name.
    const auto pieces = split_whitespace(line);
    // The match is exact and case-sensitive; lines with fewer than two pieces, such as blank ones,
    // are skipped.
    if (pieces.size() >= 2 && pieces[1] == name) return true;
  }
  return false;
}

std::expected<H264Encoder, std::string> choose_h264_encoder(std::string_view listing) {
  // The array order is the preference: each candidate scans the whole listing, so libx264 wins
  // even when it is listed after libopenh264.
  static const H264Encoder PREFERRED[] = {
      {"libx264", EncoderKind::X264}, {"libopenh264", EncoderKind::OpenH264}, {"h264", EncoderKind::Other}};
  for (const auto& encoder : PREFERRED) {
    if (encoder_listed(listing, encoder.name)) return encoder;
  }
  return std::unexpected(std::string("No H.264 encoder found in bundled ffmpeg"));
}

std::expected<H264Encoder, std::string> detect_h264_encoder(App& app, EncoderCache& cache) {
  if (const H264Encoder* cached = cache.get()) return *cached;
  auto command = tool_command(app, "ffmpeg");
  if (!command) return std::unexpected(command.error());
  add_args(*command, {"-hide_banner", "-encoders"});
  auto output = run_to_completion(*command);
  if (!output) return std::unexpected(output.error());
  if (output->exit_code != 0) {
    std::string text = utf8_lossy(output->stderr_bytes);
    // A failing run reports its standard error; when that is empty or only white space, a fixed
    // message takes its place.
    if (trim_unicode(text).empty()) return std::unexpected(std::string("ffmpeg -encoders failed"));
    return std::unexpected(std::move(text));
  }
  auto chosen = choose_h264_encoder(utf8_lossy(output->stdout_bytes));
  // Only a successful choice is cached, so a source without any H.264 encoder runs ffmpeg again on
  // every call.
  if (chosen) cache.fill(*chosen);
  return chosen;
}

std::expected<H264Encoder, std::string> detect_h264_encoder(App& app) {
  return detect_h264_encoder(app, process_encoder_cache());
}

void append_preview_encoder_args(const H264Encoder& encoder, std::vector<std::string>& args, std::string_view crf,
                                 std::string_view preset) {
  args.insert(args.end(), {"-c:v", encoder.name, "-pix_fmt", "yuv420p"});
  // libx264 gets a fixed 48-frame keyframe interval with no scene cuts, no B-frames and one
  // reference frame. Other encoders get fixed rates instead of crf: a 1200 k target, 1500 k
  // maximum and 3000 k buffer.
  if (encoder.kind == EncoderKind::X264) {
    args.insert(args.end(), {"-preset", std::string(preset), "-crf", std::string(crf), "-tune", "fastdecode",
                             "-x264-params", "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1"});
  } else {
    push_bitrate_args(args, 1200, 1500, 3000);
  }
}

void append_job_encoder_args(const H264Encoder& encoder, std::vector<std::string>& args, std::string_view crf,
                             std::string_view preset, double maxrate_kbps, double bufsize_kbps) {
  args.insert(args.end(), {"-c:v", encoder.name, "-pix_fmt", "yuv420p"});
  if (encoder.kind == EncoderKind::X264) {
    args.insert(args.end(), {"-crf", std::string(crf), "-preset", std::string(preset)});
  }
  args.insert(args.end(), {"-profile:v", "high"});
  // The target is 90 % of the cap: a maxrate of 5000 kbps gives a -b:v of 4500 before
  // push_bitrate_args applies its floors and limits.
  push_bitrate_args(args, 0.9 * maxrate_kbps, maxrate_kbps, bufsize_kbps);
}

std::expected<void, std::string> preview_encoder_args(App& app, std::vector<std::string>& args, std::string_view crf,
                                                      std::string_view preset) {
  auto encoder = detect_h264_encoder(app);
  if (!encoder) return std::unexpected(encoder.error());
  append_preview_encoder_args(*encoder, args, crf, preset);
  return {};
}

std::expected<void, std::string> job_encoder_args(App& app, std::vector<std::string>& args, std::string_view crf,
                                                  std::string_view preset, double maxrate_kbps, double bufsize_kbps) {
  auto encoder = detect_h264_encoder(app);
  if (!encoder) return std::unexpected(encoder.error());
  append_job_encoder_args(*encoder, args, crf, preset, maxrate_kbps, bufsize_kbps);
  return {};
}

std::vector<std::string> job_h264_args(const H264Encoder& encoder, double size_bytes, double duration_s) {
  const JobBitRates rates = job_bit_rates(size_bytes, duration_s);
  std::vector<std::string> args;
  append_job_encoder_args(encoder, args, "23", "fast", rates.maxrate, rates.bufsize);
  return args;
}

std::expected<std::vector<std::string>, std::string> prepare_h264_args(App& app, bool reencode, std::string_view format,
                                                                       double size_bytes, double duration_s) {
  // AVI is re-encoded with MPEG-4 Part 2 by append_reencode, so it needs no H.264 encoder and no
  // detection runs; the same holds for a stream copy.
  if (!reencode || format == "avi") return std::vector<std::string>{};
  auto encoder = detect_h264_encoder(app);
  if (!encoder) return std::unexpected(encoder.error());
  return job_h264_args(*encoder, size_bytes, duration_s);
}

}  // namespace torvel
