#include "commands/convert/convert_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "commands/convert/convert_passes.h"
#include "commands/convert/convert_progress.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/content_length.h"
#include "utils/edit_list.h"
#include "utils/encoder.h"
#include "utils/file_names.h"
#include "utils/job_id.h"
#include "utils/output_check.h"
#include "utils/probe_memo.h"
#include "utils/temp_output.h"
#include "utils/tool_texts.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

// --- plan -------------------------------------------------------------------

// The destination, the kept sources and the format; an answer when the job
// ends before its planning.
JobStep start_job(ConvertJob& job, const ConvertConfig& config) {
  if (auto made = create_folder_all(job.destination); !made) return finish_with_failure(job.run, made.error());
  remove_stale_temporaries(job.destination);
  for (const std::string& source : config.source_videos) {
    if (is_regular_file(source) && is_video_extension(lower_extension(source))) job.sources.emplace_back(source);
  }
  if (job.sources.empty()) return finish_as_done(job.run);
  if (normalized_output_format(config.format).empty()) {
    return finish_with_failure(job.run, unsupported_output_format_error());
  }
  return std::nullopt;
}

// Every source's duration and size, read before the first file is handled.
JobStep plan_batch(ConvertJob& job) {
  for (const auto& source : job.sources) {
    auto probe = remembered_probe(job.run.app, source);
    if (!probe) return end_without_finish(probe.error());
    if (auto video = require_video_stream(*probe, source); !video) return end_without_finish(video.error());
    SourceLength length{
        .measured = measure_by_content(job.run.app, source, *probe), .seconds = probe->duration_s, .joins = {}};
    if (length.measured == MeasuredLength::UnseekableContent) {
      // The listing that measured it is remembered: nothing is listed again.
      if (const auto listed = remembered_content_length(job.run.app, source)) length.joins = listed->joins;
    }
    job.content_lengths.push_back(std::move(length));
    const double scaled = probe->duration_s * 1'000'000.0;
    const double weight = std::isnan(scaled) ? 1.0 : std::max(scaled, 1.0);
    job.weights.push_back(weight);
    job.total_weight += weight;
    auto metadata = file_metadata(source);
    if (!metadata) return end_without_finish(metadata.error());
    job.sizes.push_back(metadata->size == 0 ? 1.0 : static_cast<double>(metadata->size));
  }
  return std::nullopt;
}

// --- record -----------------------------------------------------------------

std::string output_name(const ConvertJob& job, const std::string& stem, const VideoProbe& probe) {
  const std::string start = format_file_timestamp(probe.creation_time);
  const std::string end =
      format_file_timestamp(shifted_local_time(probe.creation_time, probe.duration_s, MicrosRounding::TowardZero));
  return sanitize_file_name(fill_pattern(job.pattern, stem, start, end));
}

bool copies_into_avi(const FilePlan& plan, std::string_view format) {
  return plan.action == FileAction::Passes && !plan.reencode && format == "avi";
}

// Everything about one source that its handling needs; a failure's text
// ends the job without finish.
std::expected<ConvertFile, std::string> describe_file(const ConvertJob& job, std::size_t index) {
  ConvertFile file;
  file.source = job.sources[index];
  file.file_index = index + 1;
  file.files_total = job.sources.size();
  file.weight_us = job.weights[index];
  file.size = job.sizes[index];

  const std::string name = file_name_of(file.source);
  const std::string stem = file_stem(name);
  if (name.empty() || !is_valid_utf8(stem)) return std::unexpected(std::string(INVALID_FILENAME_TEXT));
  file.filename = is_valid_utf8(name) ? name : std::string();
  const std::string extension = lower_extension(file.source);
  file.is_ts = is_transport_stream(file.source);

  file.identity = note_source_identity(file.source);
  auto probe = remembered_probe(job.run.app, file.source);
  if (!probe) return std::unexpected(probe.error());
  file.probe = std::move(*probe);
  // Measured once, in the planning.
  if (const auto& length = job.content_lengths[index]; length.measured != MeasuredLength::Container) {
    file.probe.duration_s = length.seconds;
    file.timestamp_jumps = length.measured == MeasuredLength::UnseekableContent;
    file.joins = length.joins;
  }

  file.output_stem = output_name(job, stem, file.probe);
  // The name the output gets when it is free: a name too long for the file
  // system is shortened, and the same-file test sees that name.
  file.wanted = unique_name_candidate(job.destination, file.output_stem, job.extension_text, 1);
  FileFacts facts{.format = job.format,
                  .same_file = is_same_file(file.source, file.wanted),
                  .is_ts = file.is_ts,
                  .same_format = extension == job.format,
                  .video_codec = file.probe.video_codec,
                  .audio_codec = file.probe.audio_codec,
                  .presentation = presentation_of(file.probe),
                  .timestamp_jumps = file.timestamp_jumps,
                  .jumps_located = !file.joins.empty()};
  file.plan = plan_file(facts);
  // Only a stream copy into AVI loses an edit list; the look costs a run.
  if (copies_into_avi(file.plan, job.format) && has_hidden_lead_in(job.run.app, file.source)) {
    facts.presentation.hidden_lead_in = true;
    file.plan = plan_file(facts);
  }
  file.paths.source = file.source;
  // Built before any file is made: a failure here leaves nothing behind.
  auto h264_args = prepare_h264_args(job.run.app, file.plan.reencode, job.format, file.size, file.probe.duration_s);
  if (!h264_args) return std::unexpected(h264_args.error());
  file.h264_args = std::move(*h264_args);
  return file;
}

// --- report -----------------------------------------------------------------

void send_file_event(const ConvertJob& job, const ConvertFile& file) {
  FileProgress progress{.job_id = job.run.job_id,
                        .percentage = job_percentage(job.done_weight, 0.0, job.total_weight),
                        .file_index = file.file_index,
                        .files_total = file.files_total,
                        .filename = file.filename,
                        .file_kbps = 0.0,
                        .file_bytes = byte_count(file.size),
                        .file_out_time_us = file.weight_us};
  job.run.send_progress(progress_payload(progress));
}

// Removes the original once its output is on disk for good. A source that
// stays is no failure of the job: the output is complete.
void remove_original(const ConvertJob& job, const ConvertFile& file) {
  if (!job.remove_originals) return;
  if (!flush_file(file.paths.output)) return;
  if (auto removed = remove_converted_source(file.source, file.identity); !removed) {
    std::fprintf(stderr, "warning: %s\n", removed.error().c_str());
  }
}

// The output is in place: the file counts as done.
void file_done(ConvertJob& job, ConvertFile& file, std::filesystem::path output) {
  file.paths.output = std::move(output);
  job.done_weight += file.weight_us;
}

// What every whole output of the file carries: the streams the passes map
// and the source's duration (less a late first frame it may start at).
OutputExpectation expected_output(const ConvertFile& file) {
  return OutputExpectation{.video = file.probe.video_codec.has_value(),
                           .audio = file.probe.audio_codec.has_value(),
                           .duration_s = file.probe.duration_s,
                           .late_start_s = file.probe.late_start_s};
}

// --- the three ways of handling a file ---------------------------------------

JobStep keep_the_source(ConvertJob& job, ConvertFile& file) {
  file_done(job, file, file.wanted);
  send_file_event(job, file);
  return std::nullopt;
}

// A file already at the wanted name is never written over: the output takes
// the next free name when it is moved into place.
JobStep plain_copy(ConvertJob& job, ConvertFile& file) {
  auto temp = TempOutput::create(job.destination, file.output_stem, job.extension_text, job.run.temporaries());
  if (!temp) return end_without_finish(temp.error());
  if (auto copied = copy_file_contents(file.source, temp->path()); !copied) return end_without_finish(copied.error());
  if (auto checked = verify_output(temp->path(), file.wanted, expected_output(file)); !checked) {
    return end_without_finish(checked.error());
  }
  auto placed = temp->move_into_place(job.destination, file.output_stem, job.extension_text);
  if (!placed) return end_without_finish(placed.error());
  file_done(job, file, std::move(*placed));
  send_file_event(job, file);
  remove_original(job, file);
  return std::nullopt;
}

// The temporaries the passes write: every pass writes one of its own, and
// only the verified result gets the output's name.
struct FileTemporaries {
  TempOutput output;
  std::optional<TempOutput> temp;          // "mp4", finished by the remux pass
  std::optional<TempOutput> intermediate;  // "mkv", between passes A and B
  std::vector<TempOutput> pieces;          // "mkv", one per run, for `joins_pieces`
  std::optional<TempOutput> piece_list;    // "txt", the pieces for pass B
};

std::expected<FileTemporaries, std::string> reserve_temporaries(const ConvertJob& job, const ConvertFile& file) {
  auto make = [&](std::string_view extension) {
    return TempOutput::create(job.destination, file.output_stem, extension, job.run.temporaries());
  };
  auto output = make(job.extension_text);
  if (!output) return std::unexpected(output.error());
  FileTemporaries temporaries{.output = std::move(*output),
                              .temp = std::nullopt,
                              .intermediate = std::nullopt,
                              .pieces = {},
                              .piece_list = std::nullopt};
  if (file.plan.uses_temp) {
    auto temp = make("mp4");
    if (!temp) return std::unexpected(temp.error());
    temporaries.temp = std::move(*temp);
  }
  if (file.plan.uses_intermediate) {
    auto intermediate = make("mkv");
    if (!intermediate) return std::unexpected(intermediate.error());
    temporaries.intermediate = std::move(*intermediate);
  }
  if (file.plan.joins_pieces) {
    // The concat list names the pieces; a name of the job's own keeps the
    // user's text (which may hold a line break) out of it.
    auto make_piece = [&](std::string_view extension) {
      return TempOutput::create(job.destination, "join", extension, job.run.temporaries());
    };
    for (std::size_t i = 0; i <= file.joins.size(); ++i) {
      auto piece = make_piece("mkv");
      if (!piece) return std::unexpected(piece.error());
      temporaries.pieces.push_back(std::move(*piece));
    }
    auto list = make_piece("txt");
    if (!list) return std::unexpected(list.error());
    temporaries.piece_list = std::move(*list);
  }
  return temporaries;
}

JobStep convert_with_ffmpeg(ConvertJob& job, ConvertFile& file) {
  auto temporaries = reserve_temporaries(job, file);
  if (!temporaries) return finish_with_failure(job.run, temporaries.error());
  file.paths.output = temporaries->output.path();
  if (temporaries->temp) file.paths.temp = temporaries->temp->path();
  if (temporaries->intermediate) file.paths.intermediate = temporaries->intermediate->path();
  for (const TempOutput& piece : temporaries->pieces) file.paths.pieces.push_back(piece.path());
  if (temporaries->piece_list) {
    file.paths.piece_list = temporaries->piece_list->path();
    if (auto written = write_file_contents(*file.paths.piece_list, piece_list_text(file.paths.pieces)); !written) {
      return finish_with_failure(job.run, written.error());
    }
  }

  PassOutcome outcome = run_file_passes(job, file);
  std::filesystem::path placed;
  if (outcome.ok()) {
    if (auto checked = verify_output(temporaries->output.path(), file.wanted, expected_output(file)); !checked) {
      outcome = PassOutcome::failed(checked.error(), false);
    } else if (auto moved = temporaries->output.move_into_place(job.destination, file.output_stem, job.extension_text);
               !moved) {
      outcome = PassOutcome::failed(moved.error(), false);
    } else {
      placed = std::move(*moved);
    }
  }
  if (!outcome.ok()) return end_after_failed_pass(job.run, outcome);
  file_done(job, file, std::move(placed));
  remove_original(job, file);
  return std::nullopt;
}

JobStep handle_file(ConvertJob& job, std::size_t index) {
  auto file = describe_file(job, index);
  if (!file) return end_without_finish(file.error());
  switch (file->plan.action) {
    case FileAction::Nothing:
      return keep_the_source(job, *file);
    case FileAction::PlainCopy:
      return plain_copy(job, *file);
    case FileAction::Passes:
      break;
  }
  return convert_with_ffmpeg(job, *file);
}

}  // namespace

JobAnswer run_convert_job(App& app, ConvertJobs& jobs, const ConvertConfig& config) {
  const auto started = monotonic_now();
  ConvertJob job{
      .run =
          RunningJob{
              .app = app, .registry = jobs, .job_id = next_job_id(), .started = started, .events = CONVERT_EVENTS},
      .destination = config.destination_folder,
      .format = ascii_lower(config.format),
      .extension_text = config.format,
      .pattern = config.filename_pattern,
      .remove_originals = config.remove_originals,
      .sources = {},
      .weights = {},
      .sizes = {},
      .content_lengths = {}};

  if (auto ended = start_job(job, config)) return std::move(*ended);
  if (auto ended = plan_batch(job)) return std::move(*ended);
  for (std::size_t index = 0; index < job.sources.size(); ++index) {
    if (job.run.is_cancelled()) return end_as_cancelled(job.run);
    if (auto ended = handle_file(job, index)) return std::move(*ended);
  }
  return finish_after_the_last(job.run);
}

}  // namespace torvel
