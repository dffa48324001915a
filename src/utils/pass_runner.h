// One ffmpeg pass of a job: spawn, register while running, read progress and
// statistics lines, keep the last error text, unregister. Shared by the
// conversion, cutting and preview jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/progress.h"

namespace torvel {

class App;
class JobRegistry;

// When ffmpeg reports the progress value "end", the pass counts the whole
// source as written: the output time becomes `out_time_us` and a byte
// sample of `bytes` is taken.
struct EndOfOutputFill {
  double out_time_us = 0.0;
  std::uint64_t bytes = 0;
};

struct PassOptions {
  // Conversion and cutting passes register their child under the job id so a
  // cancel can kill it; preview passes register nowhere.
  JobRegistry* registry = nullptr;
  std::string job_id;
  // Preview passes: the child is killed once this much time has passed, by a
  // timer, even when it writes nothing.
  std::optional<std::chrono::steady_clock::duration> time_budget;
  // Called after every non-empty standard-output piece (after the "end" fill
  // below) and, when `stats_progress` is set, after every statistics piece
  // of standard error. Runs on the calling thread.
  std::function<void(const FfmpegProgress&)> on_progress;
  // Passes A and B of a transport stream report no progress for statistics.
  bool stats_progress = true;
  std::optional<EndOfOutputFill> end_fill;
};

struct PassResult {
  bool ok = false;        // exit code 0
  bool started = false;   // the child ran; false: `error` is the facility's text
  bool cancelled = false;  // the job's cancel was recorded while it ran
  bool timed_out = false;  // killed by the time budget
  // On failure: the last trimmed standard-error piece that is not a
  // statistics line, or "ffmpeg failed"; "ffmpeg timeout" when the budget
  // killed it; or the facility's error text (start failure, read error).
  std::string error;
  // All of standard error, decoded, each line followed by "\n" (the preview
  // runner reports it whole).
  std::string stderr_text;
  FfmpegProgress progress;
};

// `args` are ffmpeg's arguments after the program name. Blocks until the
// child has ended (or the pass failed to start); call it from a task, never
// from the event loop. A cancel recorded for `job_id` before the child was
// registered kills it at once.
[[nodiscard]] PassResult run_ffmpeg_pass(App& app, const std::vector<std::string>& args, const PassOptions& options);

}  // namespace torvel
