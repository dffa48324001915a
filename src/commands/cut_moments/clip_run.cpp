#include "commands/cut_moments/clip_run.h"

#include "commands/cut_moments/cut_progress.h"
#include "platform/core/file_system.h"
#include "utils/pass_runner.h"
#include "utils/tool_texts.h"

namespace torvel {

PassOutcome run_clip_passes(const CutJob& job, const PlannedClip& clip) {
  const double weight_us = clip.facts.window.weight_us;
  const double size_bytes = clip.facts.size_bytes;
  PassOptions main_options = job.run.pass_options();
  // A pass that reports its end counts as if the whole source was written.
  main_options.end_fill = EndOfOutputFill{.out_time_us = weight_us, .bytes = byte_count(size_bytes)};
  main_options.on_progress = [&](const FfmpegProgress& progress) {
    const double current = pass_current_us(progress, weight_us, size_bytes);
    const double percentage = job_percentage(job.done_weight, current, job.total_weight);
    job.run.send_progress(cut_progress_payload(job.run.job_id, percentage));
  };
  PassOutcome main =
      run_ffmpeg_pass(job.run.app, clip_main_pass_args(clip.plan, clip.paths, clip.h264_args), main_options);
  if (!main.ok()) return PassOutcome::failed(main.error, main.cancelled() || job.run.is_cancelled());
  if (!clip.paths.temp) return PassOutcome::succeeded();

  // A cancel that came while no pass was registered still stops the clip.
  if (job.run.is_cancelled()) return PassOutcome::failed(std::string(FFMPEG_FAILED_TEXT), true);
  const RemuxOptions remux_options{.audio_and_video_only = clip.plan.has_timecode, .creation_tag = std::nullopt};
  PassOutcome remux =
      run_ffmpeg_pass(job.run.app, clip_remux_pass_args(clip.paths, remux_options), job.run.pass_options());
  if (!remux.ok()) {
    // One that could not start keeps the facility's text, and one that
    // stalled says so.
    const bool cancelled = remux.cancelled() || job.run.is_cancelled();
    const bool quiet = remux.started && !remux.stalled;
    return PassOutcome::failed(quiet ? std::string(FFMPEG_FAILED_TEXT) : remux.error, cancelled);
  }
  delete_file(*clip.paths.temp);
  return PassOutcome::succeeded();
}

}  // namespace torvel
