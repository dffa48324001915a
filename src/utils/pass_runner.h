// One ffmpeg pass of a job: spawn, register while running, read progress and
// statistics lines, keep the last error text, unregister. Shared by the
// conversion, cutting and preview jobs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/progress.h"

namespace torvel {

class App;
class JobRegistry;

struct PassOptions {
  // Conversion and cutting passes register their child under the job id so a
  // cancel can kill it; preview passes register nowhere.
  JobRegistry* registry = nullptr;
  std::string job_id;
  // Preview passes: the child is killed once this much time has passed, by a
  // timer, even when it writes nothing.
  std::optional<std::chrono::steady_clock::duration> time_budget;
  // Called after every line that changed the running state.
  std::function<void(const FfmpegProgress&)> on_progress;
};

struct PassResult {
  bool ok = false;        // exit code 0
  bool cancelled = false;  // the job's cancel was recorded while it ran
  bool timed_out = false;  // killed by the time budget
  // On failure: the last trimmed standard-error piece that is not a
  // statistics line, or "ffmpeg failed"; or the facility's error text.
  std::string error;
  FfmpegProgress progress;
};

// `args` are ffmpeg's arguments after the program name.
[[nodiscard]] PassResult run_ffmpeg_pass(App& app, const std::vector<std::string>& args, const PassOptions& options);

}  // namespace torvel
