/*
 * Runs the ffmpeg passes that write a preview and turns each run's outcome into one error text.
 * run_preview_pass builds a single encoding command into the caller's held temporary.
 * run_transport_stream_passes claims the intermediate, encodes into it and remuxes into the
 * output; when any step before the remux fails, it uses run_preview_pass with tolerant input
 * options instead. Every run goes through run_ffmpeg_with_timeout, which sets the time budget and
 * the byte bound on the file being written.
 */
#include "commands/preview/preview_passes.h"

#include "commands/preview/preview_args.h"
#include "commands/preview/preview_files.h"
#include "commands/preview/preview_key.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/encoder.h"
#include "utils/pass_runner.h"
#include "utils/temp_output.h"
#include "utils/tool_paths.h"
#include "utils/tool_texts.h"

namespace torvel {

// Compares before multiplying so the sum cannot overflow: a 1 GiB source with 64 MiB headroom
// gives 4 GiB plus 64 MiB, while a source near 2^62 bytes gives UINT64_MAX.
std::uint64_t preview_size_bound(std::uint64_t source_bytes, std::uint64_t headroom) {
  constexpr std::uint64_t most = UINT64_MAX;
  if (source_bytes > (most - headroom) / 4) return most;
  return source_bytes * 4 + headroom;
}

std::expected<void, std::string> run_ffmpeg_with_timeout(App& app, const std::vector<std::string>& args,
                                                         std::chrono::steady_clock::duration budget,
                                                         const std::optional<OutputBound>& bound) {
  PassOptions options;
  options.time_budget = budget;
  options.output_bound = bound;
  const PassOutcome result = run_ffmpeg_pass(app, args, options);
  // Causes are tested in a fixed order, so when several flags are set the timeout text wins over
  // the size text.
  if (result.ok()) return {};
  if (result.timed_out) return std::unexpected(std::string(FFMPEG_TIMEOUT_TEXT));
  if (result.too_large) return std::unexpected(std::string(FFMPEG_TOO_LARGE_TEXT));
  // A stall keeps the runner's own text rather than the standard error gathered so far.
  if (result.stalled) return std::unexpected(result.error);
  // The whole of standard error tells more than its last line; a start
  // failure has none and keeps the facility's text.
  if (!trim_unicode(result.stderr_text).empty()) return std::unexpected(result.stderr_text);
  return std::unexpected(result.error);
}

std::expected<void, std::string> run_preview_pass(App& app, const std::optional<std::string>& duration,
                                                  const std::filesystem::path& source, const TempOutput& output,
                                                  bool ts_input_options, std::chrono::steady_clock::duration budget,
                                                  const PreviewPassBounds& bounds) {
  // ffmpeg truncates the file it is given and keeps its inode, and with it
  // the lock: deleting it first would let a new, unlocked file take the name.
  std::vector<std::string> args =
      encoding_pass_input_args(duration, media_path_arg(source), ts_input_options, bounds.timestamp_jumps);
  // The encoder arguments must follow the input arguments and come before the output path, which
  // append_direct_pass_output adds last.
  if (auto encoder = preview_encoder_args(app, args, PREVIEW_CRF, PREVIEW_PRESET); !encoder) {
    return std::unexpected(encoder.error());
  }
  append_direct_pass_output(args, media_path_arg(output.path()));
  return run_ffmpeg_with_timeout(app, args, budget, OutputBound{.file = output.path(), .max_bytes = bounds.max_bytes});
}

std::expected<void, std::string> run_transport_stream_passes(App& app, const std::optional<std::string>& duration,
                                                             const std::filesystem::path& source,
                                                             const std::filesystem::path& intermediate,
                                                             const TempOutput& output,
                                                             std::chrono::steady_clock::duration budget,
                                                             const PreviewPassBounds& bounds) {
  // A failed claim does not return at once; it becomes pass 1's error, so the same fallback below
  // handles it.
  auto held = TempOutput::claim(intermediate, budget);
  std::expected<void, std::string> encoded;
  if (!held) encoded = std::unexpected(held.error().text);
  std::vector<std::string> first =
      encoding_pass_input_args(duration, media_path_arg(source), true, bounds.timestamp_jumps);
  // An encoder-argument failure also skips pass 1 and leads to the fallback.
  if (encoded) encoded = preview_encoder_args(app, first, PREVIEW_CRF, PREVIEW_PRESET);
  if (encoded) {
    append_intermediate_pass_output(first, media_path_arg(intermediate));
    encoded =
        run_ffmpeg_with_timeout(app, first, budget, OutputBound{.file = intermediate, .max_bytes = bounds.max_bytes});
  }
  if (!encoded) {
    // The intermediate is discarded before the fallback so it is not left behind; pass 1's error
    // text is dropped and the direct pass's result is returned.
    if (held) held->discard();
    return run_preview_pass(app, duration, source, output, true, budget, bounds);
  }
  auto remuxed =
      run_ffmpeg_with_timeout(app, remux_pass_args(media_path_arg(intermediate), media_path_arg(output.path())), budget,
                              OutputBound{.file = output.path(), .max_bytes = bounds.max_bytes});
  // A failed remux would otherwise leave a large intermediate that nothing
  // removes until the same source is tried again.
  held->discard();
  return remuxed;
}

}  // namespace torvel
