/*
 * Forwards the command to run_convert_job, returning its job id or error unchanged.
 */
#include "commands/convert/convert_and_move.h"

#include "commands/convert/convert_job.h"

namespace torvel {

std::expected<std::string, std::string> convert_and_move(App& app, ConvertJobs& jobs, const ConvertConfig& config) {
  return run_convert_job(app, jobs, config);
}

}  // namespace torvel
