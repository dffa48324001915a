/*
 * Exposes the cut_moments command, passing every argument unchanged to run_cut_job and answering
 * its result.
 */
#include "commands/cut_moments/cut_moments.h"

#include "commands/cut_moments/cut_job.h"

namespace torvel {

std::expected<std::string, std::string> cut_moments(App& app, CutMomentsJobs& jobs, const CutMomentsConfig& config) {
  return run_cut_job(app, jobs, config);
}

}  // namespace torvel
