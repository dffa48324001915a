#pragma once

#include <expected>
#include <memory>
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

[[nodiscard]] inline bool is_cut_cancelled(const CutMomentsJobs& jobs, const std::string& job_id) {
  return jobs.is_cancelled(job_id);
}

// Releases the job's running child, if any, without stopping it.
inline void unregister_cut_child(CutMomentsJobs& jobs, const std::string& job_id) { jobs.unregister_child(job_id); }

}  // namespace torvel
