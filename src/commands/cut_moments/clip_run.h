// Running the ffmpeg passes of one planned clip, with its progress events.
#pragma once

#include <string>
#include <vector>

#include "commands/cut_moments/clip_passes.h"
#include "commands/cut_moments/cut_job.h"
#include "utils/outcome.h"

namespace torvel {

// One clip, decided before any of its passes runs.
struct PlannedClip {
  ClipFacts facts;
  CutPassPlan plan;
  ClipPaths paths;
  std::vector<std::string> h264_args;  // for an mp4 or mov re-encode
};

// The main pass and, for a temporary file, the remux pass into the output;
// the temporary file is deleted after a successful remux. On failure the
// caller deletes what the clip wrote.
[[nodiscard]] PassOutcome run_clip_passes(const CutJob& job, const PlannedClip& clip);

}  // namespace torvel
