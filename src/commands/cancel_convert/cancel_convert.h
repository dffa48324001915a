#pragma once

#include <expected>
#include <string>

#include "utils/job_registry.h"

namespace torvel {

// The conversion jobs' registry (shared state).
struct ConvertJobs : JobRegistry {};

// Answers null for any id; an unknown id is recorded all the same.
[[nodiscard]] inline std::expected<void, std::string> cancel_convert(ConvertJobs& jobs, const std::string& job_id) {
  return jobs.cancel(job_id);
}

}  // namespace torvel
