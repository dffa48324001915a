/*
 * Finds the last keyframe at or before a clip's start and turns it into seek times.
 * find_keyframe_before builds an ffprobe command with keyframe_probe_args over a window that ends
 * just past the start, and runs it to completion. It then hands the text output to
 * keyframe_from_listing, which reads the file's start time and the keyframe packets. seek_ahead_of
 * and seek_onto convert the chosen keyframe into a seek in whole milliseconds.
 */
#include "commands/cut_moments/keyframe_seek.h"

#include <algorithm>
#include <cmath>

#include "commands/cut_moments/clip_passes.h"
#include "platform/core/child_process.h"
#include "platform/core/text.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

// Text that is not a decimal number, infinity or NaN all become nothing, so none of them can
// become a keyframe time.
std::optional<double> read_seconds(std::string_view text) {
  const auto value = read_decimal_number(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> keyframe_probe_args(const std::filesystem::path& video, double from_s, double to_s) {
  // "+" makes both ends relative to the file's start time, as ffmpeg's -ss is.
  // From the start no seek is asked for: the seek would land past a keyframe
  // that opens the file.
  const std::string end = "%+" + seconds_text(to_s - std::max(from_s, 0.0));
  // Appended piece by piece: g++ 12 takes `"+" + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string interval;
  // For from 12 and to 15.001, the interval is "+", the text of 12, "%+", then the text of 3.001:
  // a start and a length. For from 0 it is only "%+" followed by the text of 15.001.
  if (from_s > 0) {
    interval += '+';
    interval += seconds_text(from_s);
  }
  interval += end;
  return {"-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          "format=start_time:packet=pts_time,dts_time,flags",
          "-of",
          "csv",
          "-read_intervals",
          interval,
          "-format_whitelist",
          INPUT_FORMAT_WHITELIST,
          media_path_arg(video)};
}

std::optional<KeyframeBefore> keyframe_from_listing(std::string_view listing, double start_s) {
  std::optional<double> file_start;
  std::optional<double> best_pts;
  double best_decode = 0;
  std::vector<std::pair<double, double>> keyframes;  // shown, decoded (absolute)
  for (const std::string_view line : split_lines(listing)) {
    const auto fields = split_at(line, ',');
    // A format line carries the start time. A packet line carries pts, dts and flags, and only
    // flags beginning with K mark a keyframe.
    if (fields.size() >= 2 && fields[0] == "format") {
      file_start = read_seconds(fields[1]);
    } else if (fields.size() >= 4 && fields[0] == "packet" && fields[3].starts_with('K')) {
      const auto dts = read_seconds(fields[2]);
      // A missing pts falls back to the dts. The decode time kept is the earlier of the two, and a
      // packet with neither time is skipped.
      const auto pts = read_seconds(fields[1]).or_else([&] { return dts; });
      if (pts) keyframes.emplace_back(*pts, dts ? std::min(*pts, *dts) : *pts);
    }
  }
  // Packet times are absolute. Subtracting the file's start time puts them on start_s's scale, and
  // with no format line the origin is 0.
  const double origin = file_start.value_or(0.0);
  for (const auto& [pts, decode] : keyframes) {
    // A tolerance of 0.5 ms applies: with origin 1.4 and start 10, a pts of 11.4004 gives 10.0004,
    // which is still kept.
    if (pts - origin > start_s + 0.0005) continue;
    // The latest qualifying pts wins. For equal pts, the first one listed stays.
    if (!best_pts || pts > *best_pts) {
      best_pts = pts;
      best_decode = decode;
    }
  }
  if (!best_pts) return std::nullopt;
  return KeyframeBefore{.shown_s = *best_pts - origin, .decoded_s = best_decode - origin};
}

double seek_ahead_of(const KeyframeBefore& keyframe) {
  // Decoded 4.2347 floors to 4.234 and becomes 4.233 after the 1 ms step back. A result below zero
  // clamps to 0.
  return std::max(std::floor(keyframe.decoded_s * 1000.0) / 1000.0 - 0.001, 0.0);
}

double seek_onto(const KeyframeBefore& keyframe) {
  // Shown 4.2341 rounds up to 4.235. A negative time clamps to 0.
  return std::max(std::ceil(keyframe.shown_s * 1000.0) / 1000.0, 0.0);
}

std::optional<double> keyframe_seek_from_listing(std::string_view listing, double start_s) {
  const auto keyframe = keyframe_from_listing(listing, start_s);
  if (!keyframe) return std::nullopt;
  return seek_ahead_of(*keyframe);
}

std::optional<KeyframeBefore> find_keyframe_before(App& app, const std::filesystem::path& video, double start_s) {
  auto command = tool_command(app, "ffprobe");
  if (!command) return std::nullopt;
  // The window opens KEYFRAME_LOOK_BACK_S before the start, but never before 0. It closes 1 ms
  // past the start, so a keyframe exactly at the start is listed.
  const double from = std::max(start_s - KEYFRAME_LOOK_BACK_S, 0.0);
  add_args(*command, keyframe_probe_args(video, from, start_s + 0.001));
  auto output = run_to_completion(*command);
  // A missing tool, a failed run or a non-zero exit all answer nothing, the same as finding no
  // keyframe.
  if (!output || output->exit_code != 0) return std::nullopt;
  return keyframe_from_listing(output->stdout_bytes, start_s);
}

}  // namespace torvel
