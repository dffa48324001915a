// One ffmpeg pass of a job: spawn, register while running, read progress and
// statistics lines, keep the last error text, unregister. Shared by the
// conversion, cutting and preview jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/outcome.h"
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

// A file the pass writes and the size it may not pass.
struct OutputBound {
  std::filesystem::path file;
  std::uint64_t max_bytes = 0;
};

struct PassOptions {
  // Conversion and cutting passes register their child under the job id so a
  // cancel can kill it; preview passes register nowhere.
  JobRegistry* registry = nullptr;
  std::string job_id;
  // Preview passes: the child is killed once this much time has passed, by a
  // timer, even when it writes nothing.
  std::optional<std::chrono::steady_clock::duration> time_budget;
  // Preview passes: the child is killed once the file grows past its bound
  // (looked at a few times a second, so it may pass it by what ffmpeg
  // writes meanwhile).
  std::optional<OutputBound> output_bound;
  // Called after every non-empty standard-output piece (after the "end" fill
  // below) and, when `stats_progress` is set, after every statistics piece
  // of standard error. Runs on the calling thread.
  std::function<void(const FfmpegProgress&)> on_progress;
  // Passes A and B of a transport stream report no progress for statistics.
  bool stats_progress = true;
  std::optional<EndOfOutputFill> end_fill;
};

// `args` are ffmpeg's arguments after the program name. Blocks until the
// child has ended (or the pass failed to start); call it from a task, never
// from the event loop. A child that shows no sign of work for the runner's
// stall limit is killed and the pass fails as `stalled`; one that works
// runs as long as it needs. A cancel recorded for `job_id` before the child was
// registered kills it at once. A pass that fails after that cancel was
// recorded ends as cancelled.
[[nodiscard]] PassOutcome run_ffmpeg_pass(App& app, const std::vector<std::string>& args, const PassOptions& options);

}  // namespace torvel
