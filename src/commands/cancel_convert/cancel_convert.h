#pragma once

#include <expected>
#include <string>

#include "utils/job_registry.h"

namespace torvel {

// The conversion jobs' registry (shared state): the ffmpeg child each job
// runs now, and the ids whose cancel was asked.
struct ConvertJobs : JobRegistry {};

// Records the id, then kills the job's running child; answers null for any
// id (an unknown one is recorded all the same).
[[nodiscard]] inline std::expected<void, std::string> cancel_convert(ConvertJobs& jobs, const std::string& job_id) {
  return jobs.cancel(job_id);
}

}  // namespace torvel
