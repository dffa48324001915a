#pragma once

#include <expected>
#include <string>

#include "utils/job_registry.h"

namespace torvel {

// The cutting jobs' registry (shared state).
struct CutMomentsJobs : JobRegistry {};

// Answers null for any id; an unknown id is recorded all the same.
[[nodiscard]] inline std::expected<void, std::string> cancel_cut_moments(CutMomentsJobs& jobs,
                                                                         const std::string& job_id) {
  return jobs.cancel(job_id);
}

}  // namespace torvel
