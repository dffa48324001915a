/*
 * Builds the progress payload, a JSON object of job id and percentage.
 */
#include "commands/cut_moments/cut_progress.h"

namespace torvel {

nlohmann::json cut_progress_payload(const std::string& job_id, double percentage) {
  return {{"job_id", job_id}, {"percentage", percentage}};
}

}  // namespace torvel
