/*
 * Measures a video's length from ffprobe's listing of the packets of its first video stream,
 * rather than from the container. content_from_listing adds up the runs of packets that lie
 * between timestamp jumps and records where each later run starts. untimed_length_from_listing
 * adds up durations when no packet carries a time. list_content_length runs ffprobe once and fills
 * both. measure_by_content then decides, by the kind of source, whether the result replaces the
 * probe's duration.
 */
#include "utils/content_length.h"

#include <algorithm>
#include <cmath>

#include "platform/core/child_process.h"
#include "platform/core/text.h"
#include "utils/number_text.h"
#include "utils/output_check.h"
#include "utils/probe.h"
#include "utils/probe_memo.h"
#include "utils/tool_paths.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

std::optional<double> read_seconds(std::string_view text) {
  const auto value = read_decimal_number(trim_unicode(text));
  // Infinite or unreadable text counts as a missing field.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_byte_offset(std::string_view text) {
  return read_unsigned_decimal(trim_unicode(text));
}

}  // namespace

std::vector<std::string> content_probe_args(const std::filesystem::path& video) {
  return {"-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          "packet=pts_time,dts_time,duration_time,pos",
          "-of",
          "csv=p=0",
          "-format_whitelist",
          INPUT_FORMAT_WHITELIST,
          media_path_arg(video)};
}

ContentLength content_from_listing(std::string_view listing) {
  ContentLength content;
  bool joins_known = true;
  double total = 0;
  bool any = false;
  // The run being measured: its earliest shown time, its latest end, and
  // the last decoding time, which only grows within a run.
  double first = 0;
  double last_end = 0;
  double last_step = 0;
  for (const std::string_view line : split_lines(listing)) {
    const auto fields = split_at(line, ',');
    if (fields.size() < 2) continue;
    const auto pts = read_seconds(fields[0]);
    const auto dts = read_seconds(fields[1]);
    if (!pts && !dts) continue;
    // Example: the line "10.5,10.4,0.04,18800" gives shown 10.5, step 10.4, duration 0.04 and
    // offset 18800. When only the dts is there, it stands for the shown time as well.
    const double shown = pts.value_or(*dts);
    const double step = dts.value_or(shown);
    const double duration = fields.size() >= 3 ? std::max(read_seconds(fields[2]).value_or(0.0), 0.0) : 0.0;
    // Example: after a step of 100.0, a step of 3.0 (back) or of 115.0 (more than 10 s ahead)
    // starts a new run. The first packet never counts as a jump.
    const bool jump = any && (step < last_step || step - last_step > TIMESTAMP_JUMP_S);
    if (jump) {
      const auto offset = fields.size() >= 4 ? read_byte_offset(fields[3]) : std::nullopt;
      // One jump without a byte offset makes every offset unknown, and they are cleared at the
      // end.
      joins_known = joins_known && offset.has_value();
      if (offset) content.joins.push_back(*offset);
    }
    if (!any || jump) {
      // Closes the previous run, from its earliest shown time to its latest end. Runs of 0–10 s
      // and 3600–3605 s add up to 15 s, not 3605.
      if (any) total += last_end - first;
      first = shown;
      last_end = shown + duration;
      any = true;
    } else {
      // In reordered video a later packet may be shown earlier, so the run's start follows the
      // smallest pts.
      first = std::min(first, shown);
      last_end = std::max(last_end, shown + duration);
    }
    last_step = step;
  }
  if (!joins_known) content.joins.clear();
  if (any) content.seconds = total + (last_end - first);
  return content;
}

std::optional<double> untimed_length_from_listing(std::string_view listing) {
  double total = 0;
  bool any = false;
  for (const std::string_view line : split_lines(listing)) {
    const auto fields = split_at(line, ',');
    if (fields.size() < 3) continue;
    // A packet with any time makes this the timed case, which content_from_listing handles.
    if (read_seconds(fields[0]) || read_seconds(fields[1])) return std::nullopt;
    const auto duration = read_seconds(fields[2]);
    if (!duration || *duration <= 0) continue;
    total += *duration;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

bool lengths_disagree(double container_s, double content_s) {
  // With no usable content length there is nothing to disagree with.
  if (!std::isfinite(content_s) || content_s <= 0) return false;
  if (!std::isfinite(container_s)) return true;
  return std::abs(container_s - content_s) > duration_tolerance_s(content_s);
}

std::optional<ContentLength> list_content_length(App& app, const std::filesystem::path& source) {
  auto command = tool_command(app, "ffprobe");
  if (!command) return std::nullopt;
  add_args(*command, content_probe_args(source));
  // It reads every packet of the file, which takes as long as the file is
  // large and the disk slow: only a run that stops working is stopped.
  command->time_limit.reset();
  auto output = run_to_completion(*command);
  if (!output || output->exit_code != 0) return std::nullopt;
  ContentLength content = content_from_listing(output->stdout_bytes);
  content.untimed_seconds = untimed_length_from_listing(output->stdout_bytes);
  return content;
}

MeasuredLength measure_by_content(App& app, const std::filesystem::path& source, VideoProbe& probe) {
  // A transport stream keeps its container duration unless its content disagrees. In that case the
  // content length is used and the source counts as unseekable, since its timestamps jump.
  if (is_transport_stream(source)) {
    const auto content = remembered_content_length(app, source);
    if (!content || !content->seconds || !lengths_disagree(probe.duration_s, *content->seconds)) {
      return MeasuredLength::Container;
    }
    probe.duration_s = *content->seconds;
    return MeasuredLength::UnseekableContent;
  }
  // Other sources are listed only when their probe marked the length as unsure.
  if (!probe.length_unsure) return MeasuredLength::Container;
  const auto content = remembered_content_length(app, source);
  if (!content) return MeasuredLength::Container;
  if (content->seconds && *content->seconds > 0) {
    probe.duration_s = *content->seconds;
    return MeasuredLength::Content;
  }
  if (!content->untimed_seconds) return MeasuredLength::Container;
  probe.duration_s = *content->untimed_seconds;
  return MeasuredLength::UnseekableContent;
}

}  // namespace torvel
