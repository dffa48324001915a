/*
 * Runs one file's planned ffmpeg passes in order, building each pass's arguments from a single
 * PassInputs drawn from the job and the file record. Before each pass it checks for a cancel.
 * Passes other than the remux report progress through send_pass_progress, which turns ffmpeg's
 * state into a job-wide percentage from the job's done and total weights. Temporary files are
 * removed as the plan advances: the intermediate and pieces after TsB, the temp after the remux,
 * and output, temp and intermediates on any failure.
 */
#include "commands/convert/convert_passes.h"

#include "commands/convert/convert_progress.h"
#include "platform/core/file_system.h"
#include "utils/bit_rates.h"
#include "utils/pass_runner.h"
#include "utils/tool_texts.h"

namespace torvel {

namespace {

// Each optional path is deleted only when it is set.
void delete_intermediates(const FilePaths& paths) {
  if (paths.intermediate) delete_file(*paths.intermediate);
  for (const auto& piece : paths.pieces) delete_file(piece);
  if (paths.piece_list) delete_file(*paths.piece_list);
}

void delete_outputs(const FilePaths& paths) {
  delete_file(paths.output);
  if (paths.temp) delete_file(*paths.temp);
  delete_intermediates(paths);
}

// The pass's position is scaled to its share of the file before being added to the weight of files
// already done. With a 10,000,000 µs file at 5,000,000 µs in TsB, the share is 5,000,000 +
// 2,500,000 = 7,500,000.
void send_pass_progress(const ConvertJob& job, const ConvertFile& file, PassKind kind, const FfmpegProgress& state) {
  const double current = pass_current_us(state, file.weight_us, file.size);
  const double share = pass_share_us(kind, current, file.weight_us);
  FileProgress progress{.job_id = job.run.job_id,
                        .percentage = job_percentage(job.done_weight, share, job.total_weight),
                        .file_index = file.file_index,
                        .files_total = file.files_total,
                        .filename = file.filename,
                        .file_kbps = state.write_rate_kibps,
                        .file_bytes = state.total_size,
                        .file_out_time_us = current};
  job.run.send_progress(progress_payload(progress));
}

}  // namespace

PassOutcome run_file_passes(ConvertJob& job, const ConvertFile& file) {
  const PassInputs inputs{.plan = file.plan,
                          .paths = file.paths,
                          .format = job.format,
                          .is_ts = file.is_ts,
                          .audio_codec = file.probe.audio_codec,
                          .h264_args = file.h264_args,
                          .kbps = job_bit_rates(file.size, file.probe.duration_s).kbps,
                          .odd_size = has_odd_size(file.probe.width, file.probe.height),
                          .avi_rate = job.format == "avi"
                                          ? avi_frame_rate(file.probe.rates, !file.plan.reencode, file.timestamp_jumps)
                                          : std::nullopt,
                          .has_timecode = file.probe.has_timecode,
                          .creation_tag = file.probe.creation_tag,
                          .timestamp_jumps = file.timestamp_jumps,
                          .joins = file.joins};
  for (PassKind kind : file.plan.passes) {
    // A cancel that came while no pass was registered (between two passes)
    // stops the file here rather than after one more pass.
    if (job.run.is_cancelled()) {
      delete_outputs(file.paths);
      return PassOutcome::failed("cancelled", true);
    }
    PassOptions options = job.run.pass_options();
    // Only passes that report progress get the callback and the end fill of the file's full weight
    // and size, and only the main pass also asks for stats progress.
    if (kind != PassKind::Remux) {
      // The lambda captures job and file by reference, which stay alive for the whole
      // run_ffmpeg_pass call that uses it.
      options.on_progress = [&job, &file, kind](const FfmpegProgress& state) {
        send_pass_progress(job, file, kind, state);
      };
      options.stats_progress = kind == PassKind::Main;
      options.end_fill = EndOfOutputFill{.out_time_us = file.weight_us, .bytes = byte_count(file.size)};
    }
    PassOutcome result = run_ffmpeg_pass(job.run.app, pass_args(kind, inputs), options);
    // The intermediate and pieces are deleted before the result is checked, so they go whether or
    // not TsB succeeded.
    if (kind == PassKind::TsB) delete_intermediates(file.paths);
    if (!result.ok()) {
      delete_outputs(file.paths);
      // The failure counts as a cancel when either the pass reported one or the job is flagged
      // cancelled by now.
      const bool cancelled = result.cancelled() || job.run.is_cancelled();
      // A remux pass that ran says nothing useful; one that could not start
      // keeps the facility's text, and one that stalled says so.
      const bool quiet = kind == PassKind::Remux && result.started && !result.stalled;
      return PassOutcome::failed(quiet ? std::string(FFMPEG_FAILED_TEXT) : result.error, cancelled);
    }
    // plan_file schedules Remux only together with uses_temp, and the remux has just written the
    // output from the temporary MP4, which is then deleted.
    if (kind == PassKind::Remux) delete_file(*file.paths.temp);
  }
  return PassOutcome::succeeded();
}

}  // namespace torvel
