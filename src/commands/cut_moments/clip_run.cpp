#include "commands/cut_moments/clip_run.h"

#include <system_error>

#include "commands/cut_moments/cut_progress.h"
#include "platform/app.h"
#include "utils/pass_runner.h"

namespace torvel {

ClipRunResult run_clip_passes(App& app, CutMomentsJobs& jobs, const CutJob& job, const CutPassPlan& plan,
                              const std::vector<std::string>& h264_args, const ClipWindow& window, double size_bytes) {
  PassOptions main_options;
  main_options.registry = &jobs;
  main_options.job_id = job.job_id;
  // A pass that reports its end counts as if the whole source was written.
  main_options.end_fill = EndOfOutputFill{window.weight_us, static_cast<std::uint64_t>(size_bytes)};
  main_options.on_progress = [&](const FfmpegProgress& progress) {
    const double current = clip_progress_us(progress, window.weight_us, size_bytes);
    const double percentage = cut_percentage(job.done_weight, current, job.total_weight);
    (void)app.events().emit_event("cut_moments:progress", cut_progress_payload(job.job_id, percentage));
  };
  PassResult main = run_ffmpeg_pass(app, clip_main_pass_args(plan, h264_args), main_options);
  if (!main.ok) return {false, main.cancelled || is_cut_cancelled(jobs, job.job_id), main.error};
  if (!plan.temp) return {true, false, {}};

  // A cancel that came while no pass was registered still stops the clip.
  if (is_cut_cancelled(jobs, job.job_id)) return {false, true, "ffmpeg failed"};
  PassOptions remux_options;
  remux_options.registry = &jobs;
  remux_options.job_id = job.job_id;
  PassResult remux = run_ffmpeg_pass(app, clip_remux_pass_args(plan), remux_options);
  if (!remux.ok) {
    // One that could not start keeps the facility's text.
    const bool cancelled = remux.cancelled || is_cut_cancelled(jobs, job.job_id);
    return {false, cancelled, remux.started ? "ffmpeg failed" : remux.error};
  }
  std::error_code ignored;
  std::filesystem::remove(*plan.temp, ignored);
  return {true, false, {}};
}

}  // namespace torvel
