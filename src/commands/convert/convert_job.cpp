#include "commands/convert/convert_job.h"

#include <algorithm>
#include <cmath>

#include "commands/convert/convert_passes.h"
#include "commands/convert/convert_progress.h"
#include "commands/convert/output_files.h"
#include "platform/app.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "utils/encoder.h"
#include "utils/file_names.h"
#include "utils/finish_event.h"
#include "utils/job_id.h"
#include "utils/output_check.h"
#include "utils/temp_output.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

using Result = std::expected<std::string, std::string>;

// --- ways of ending ---------------------------------------------------------

Result finish_with_failure(ConvertJob& job, std::string text) {
  emit_finish_event(job.app, "convert:finish", job.job_id, false, false, job.started, nlohmann::json{{"error", text}});
  return std::unexpected(std::move(text));
}

Result end_without_finish(std::string text) { return std::unexpected(std::move(text)); }

Result finish_as_done(ConvertJob& job) {
  (void)job.app.events().emit_event("convert:progress", done_payload(job.job_id, false));
  emit_finish_event(job.app, "convert:finish", job.job_id, true, false, job.started);
  return job.job_id;
}

Result end_as_cancelled(ConvertJob& job) {
  unregister_convert_child(job.jobs, job.job_id);
  (void)job.app.events().emit_event("convert:progress", done_payload(job.job_id, true));
  emit_finish_event(job.app, "convert:finish", job.job_id, false, true, job.started);
  return job.job_id;
}

// --- names ------------------------------------------------------------------

// creation time + duration, truncated to whole microseconds, in the local
// time of the resulting instant; kept within years 1 to 9999 so that an
// absurd duration still gives a name.
LocalDateTime end_date_time(const LocalDateTime& start, double duration_s) {
  constexpr double kLimit = 9.2e18;
  const double scaled = std::trunc(duration_s * 1'000'000.0);
  const std::int64_t duration_us =
      std::isnan(scaled) ? 0 : static_cast<std::int64_t>(std::clamp(scaled, -kLimit, kLimit));
  constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  std::int64_t seconds = start.unix_seconds + duration_us / 1'000'000;
  std::int64_t micros = static_cast<std::int64_t>(start.nanoseconds / 1000) + duration_us % 1'000'000;
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  } else if (micros >= 1'000'000) {
    micros -= 1'000'000;
    ++seconds;
  }
  if (seconds < kFirst) seconds = kFirst, micros = 0;
  if (seconds > kLast) seconds = kLast, micros = 0;
  return to_local(Instant{seconds, static_cast<std::uint32_t>(micros * 1000)});
}

std::string output_name(const ConvertJob& job, const std::string& stem, const VideoProbe& probe) {
  const std::string start = format_file_timestamp(probe.creation_time);
  const std::string end = format_file_timestamp(end_date_time(probe.creation_time, probe.duration_s));
  return sanitize_file_name(fill_pattern(job.pattern, stem, start, end));
}

// --- one file ---------------------------------------------------------------

void send_file_event(ConvertJob& job, const ConvertFile& file) {
  FileProgress progress{.job_id = job.job_id,
                        .percentage = job_percentage(job.done_weight, 0.0, job.total_weight),
                        .file_index = file.file_index,
                        .files_total = file.files_total,
                        .filename = file.filename,
                        .file_kbps = 0.0,
                        .file_bytes = byte_count(file.size),
                        .file_out_time_us = file.weight_us};
  (void)job.app.events().emit_event("convert:progress", progress_payload(progress));
}

// Removes the original once its output is on disk for good.
void remove_original(const ConvertJob& job, const ConvertFile& file) {
  if (!job.remove_originals) return;
  if (!flush_to_disk(file.paths.output)) return;
  delete_created(file.source);
}

// Nothing more to do for the file: continue with the next one.
struct NextFile {};
// The job ends here with this answer.
using FileOutcome = std::expected<NextFile, Result>;

// What every whole output of the file carries: the streams the passes map
// and the source's duration.
OutputExpectation expected_output(const ConvertFile& file) {
  return OutputExpectation{.video = file.probe.video_codec.has_value(),
                           .audio = file.probe.audio_codec.has_value(),
                           .duration_s = file.probe.duration_s};
}

FileOutcome plain_copy(ConvertJob& job, ConvertFile& file, const std::filesystem::path& wanted,
                       const std::string& output_stem) {
  auto temp = TempOutput::create(job.destination, output_stem, job.extension_text);
  if (!temp) return std::unexpected(end_without_finish(temp.error()));
  if (auto copied = copy_file_contents(file.source, temp->path()); !copied) {
    return std::unexpected(end_without_finish(copied.error()));
  }
  if (auto checked = verify_output(job.app, temp->path(), wanted, expected_output(file)); !checked) {
    return std::unexpected(end_without_finish(checked.error()));
  }
  auto placed = temp->move_into_place(job.destination, output_stem, job.extension_text);
  if (!placed) return std::unexpected(end_without_finish(placed.error()));
  file.paths.output = std::move(*placed);
  job.done_weight += file.weight_us;
  send_file_event(job, file);
  remove_original(job, file);
  return NextFile{};
}

FileOutcome convert_with_ffmpeg(ConvertJob& job, ConvertFile& file, const std::vector<std::string>& h264_args,
                                const std::filesystem::path& wanted, const std::string& output_stem) {
  // Every pass writes a temporary of its own; only the verified result gets
  // the output's name.
  auto output = TempOutput::create(job.destination, output_stem, job.extension_text);
  if (!output) return std::unexpected(finish_with_failure(job, output.error()));
  std::optional<TempOutput> temp, intermediate;
  auto reserve = [&](bool wanted_temp, const char* extension, std::optional<TempOutput>& slot) {
    if (!wanted_temp) return std::expected<void, std::string>{};
    auto made = TempOutput::create(job.destination, output_stem, extension);
    if (!made) return std::expected<void, std::string>(std::unexpected(made.error()));
    slot = std::move(*made);
    return std::expected<void, std::string>{};
  };
  auto reserved = reserve(file.plan.uses_temp, "mp4", temp);
  if (reserved) reserved = reserve(file.plan.uses_intermediate, "mkv", intermediate);
  if (!reserved) return std::unexpected(finish_with_failure(job, reserved.error()));
  file.paths.output = output->path();
  if (temp) file.paths.temp = temp->path();
  if (intermediate) file.paths.intermediate = intermediate->path();

  auto passes = run_file_passes(job, file, h264_args);
  if (passes) {
    if (auto checked = verify_output(job.app, output->path(), wanted, expected_output(file)); !checked) {
      passes = std::unexpected(PassFailure{.text = checked.error(), .cancelled = false});
    }
  }
  std::expected<std::filesystem::path, std::string> placed = std::unexpected(std::string());
  if (passes) {
    placed = output->move_into_place(job.destination, output_stem, job.extension_text);
    if (!placed) passes = std::unexpected(PassFailure{.text = placed.error(), .cancelled = false});
  }
  if (!passes) {
    unregister_convert_child(job.jobs, job.job_id);
    if (passes.error().cancelled || is_convert_cancelled(job.jobs, job.job_id)) {
      return std::unexpected(end_as_cancelled(job));
    }
    return std::unexpected(finish_with_failure(job, passes.error().text));
  }
  file.paths.output = std::move(*placed);
  job.done_weight += file.weight_us;
  remove_original(job, file);
  return NextFile{};
}

FileOutcome handle_file(ConvertJob& job, std::size_t index) {
  ConvertFile file;
  file.source = job.sources[index];
  file.file_index = index + 1;
  file.files_total = job.sources.size();
  file.weight_us = job.weights[index];
  file.size = job.sizes[index];

  const std::string name = file_name_of(file.source);
  const std::string stem = file_stem(name);
  if (name.empty() || !is_valid_utf8(stem)) return std::unexpected(end_without_finish("Invalid filename"));
  file.filename = is_valid_utf8(name) ? name : std::string();
  const std::string extension = lower_extension(file.source);
  file.is_ts = is_transport_stream(file.source);

  auto probe = probe_video(job.app, file.source);
  if (!probe) return std::unexpected(end_without_finish(probe.error()));
  file.probe = std::move(*probe);

  const std::string output_stem = output_name(job, stem, file.probe);
  const std::filesystem::path wanted = job.destination / (output_stem + "." + job.extension_text);
  file.plan = plan_file(FileFacts{.format = job.format,
                                  .same_file = is_same_file(file.source, wanted),
                                  .is_ts = file.is_ts,
                                  .same_format = extension == job.format,
                                  .video_codec = file.probe.video_codec,
                                  .audio_codec = file.probe.audio_codec});
  file.paths.source = file.source;
  if (file.plan.action == FileAction::Nothing) {
    file.paths.output = wanted;
    job.done_weight += file.weight_us;
    send_file_event(job, file);
    return NextFile{};
  }

  // Built before any file is made: a failure here leaves nothing behind.
  std::vector<std::string> h264_args;
  if (file.plan.reencode && job.format != "avi") {
    auto encoder = detect_h264_encoder(job.app);
    if (!encoder) return std::unexpected(end_without_finish(encoder.error()));
    h264_args = convert_h264_args(*encoder, file.size, file.probe.duration_s);
  }

  // A file already at the wanted name is never written over: the output
  // takes the next free name when it is moved into place.
  if (file.plan.action == FileAction::PlainCopy) return plain_copy(job, file, wanted, output_stem);
  return convert_with_ffmpeg(job, file, h264_args, wanted, output_stem);
}

}  // namespace

Result run_convert_job(App& app, ConvertJobs& jobs, const ConvertConfig& config) {
  const auto started = monotonic_now();
  ConvertJob job{.app = app,
                 .jobs = jobs,
                 .job_id = next_job_id(),
                 .started = started,
                 .destination = config.destination_folder,
                 .format = ascii_lower(config.format),
                 .extension_text = config.format,
                 .pattern = config.filename_pattern,
                 .remove_originals = config.remove_originals,
                 .sources = {},
                 .weights = {},
                 .sizes = {}};

  if (auto made = create_folder_all(job.destination); !made) return finish_with_failure(job, made.error());
  remove_stale_temporaries(job.destination);

  for (const std::string& source : config.source_videos) {
    if (is_regular_file(source) && is_video_extension(lower_extension(source))) job.sources.emplace_back(source);
  }
  if (job.sources.empty()) return finish_as_done(job);
  if (normalized_output_format(config.format).empty()) {
    return finish_with_failure(job, unsupported_output_format_error());
  }

  for (const auto& source : job.sources) {
    auto probe = probe_video(app, source);
    if (!probe) return end_without_finish(probe.error());
    const double scaled = probe->duration_s * 1'000'000.0;
    const double weight = std::isnan(scaled) ? 1.0 : std::max(scaled, 1.0);
    job.weights.push_back(weight);
    job.total_weight += weight;
    auto metadata = file_metadata(source);
    if (!metadata) return end_without_finish(metadata.error());
    job.sizes.push_back(metadata->size == 0 ? 1.0 : static_cast<double>(metadata->size));
  }

  for (std::size_t index = 0; index < job.sources.size(); ++index) {
    if (is_convert_cancelled(jobs, job.job_id)) return end_as_cancelled(job);
    auto outcome = handle_file(job, index);
    if (!outcome) return std::move(outcome.error());
  }
  unregister_convert_child(jobs, job.job_id);
  return finish_as_done(job);
}

}  // namespace torvel
