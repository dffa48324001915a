// Running the ffmpeg passes of one file, with its progress events.
#pragma once

#include "commands/convert/convert_job.h"
#include "utils/outcome.h"

namespace torvel {

// Runs the file's passes in order; each running child is registered under
// the job id. On failure every file of `file.paths` other than the source
// (all created by this job) has been deleted.
[[nodiscard]] PassOutcome run_file_passes(ConvertJob& job, const ConvertFile& file);

}  // namespace torvel
