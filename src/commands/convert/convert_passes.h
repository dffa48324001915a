// Running the ffmpeg passes of one file, with its progress events.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/convert/convert_job.h"

namespace torvel {

struct PassFailure {
  std::string text;
  bool cancelled = false;  // the job's cancel was recorded
};

// Runs the file's passes in order; each running child is registered under
// the job id. On failure every file of `file.paths` other than the source
// (all created by this job) has been deleted.
[[nodiscard]] std::expected<void, PassFailure> run_file_passes(ConvertJob& job, const ConvertFile& file,
                                                               const std::vector<std::string>& h264_args);

}  // namespace torvel
