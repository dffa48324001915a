// Running the ffmpeg passes of one planned clip, with its progress events.
#pragma once

#include <string>
#include <vector>

#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/cut_moments/clip_passes.h"
#include "commands/cut_moments/clip_window.h"
#include "commands/cut_moments/cut_job.h"

namespace torvel {

class App;

struct ClipRunResult {
  bool ok = false;
  // The job's cancel was recorded while a pass ran or between the passes.
  bool cancelled = false;
  std::string error;
};

// The main pass and, for a temporary file, the remux pass into the output;
// the temporary file is deleted after a successful remux. On failure the
// caller deletes what the clip wrote.
[[nodiscard]] ClipRunResult run_clip_passes(App& app, CutMomentsJobs& jobs, const CutJob& job, const CutPassPlan& plan,
                                            const std::vector<std::string>& h264_args, const ClipWindow& window,
                                            double size_bytes);

}  // namespace torvel
