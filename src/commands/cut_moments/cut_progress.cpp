#include "commands/cut_moments/cut_progress.h"

#include <algorithm>
#include <cmath>

namespace torvel {

double clip_progress_us(const FfmpegProgress& progress, double weight_us, double size_bytes) {
  if (progress.ended()) return weight_us;
  if (progress.out_time_us >= 1.0) return std::min(progress.out_time_us, weight_us);
  const double share = std::min(std::max(static_cast<double>(progress.total_size) / size_bytes, 0.0), 1.0);
  const double current = share * weight_us;
  return std::isnan(current) ? weight_us : current;
}

double cut_percentage(double done_weight_us, double current_us, double total_weight_us) {
  return std::min((done_weight_us + current_us) / total_weight_us * 100.0, 100.0);
}

nlohmann::json cut_progress_payload(const std::string& job_id, double percentage) {
  return {{"job_id", job_id}, {"percentage", percentage}};
}

nlohmann::json cut_done_payload(const std::string& job_id, bool cancelled) {
  nlohmann::json payload = {{"done", true}, {"job_id", job_id}, {"percentage", 100.0}};
  if (cancelled) payload["cancelled"] = true;
  return payload;
}

}  // namespace torvel
