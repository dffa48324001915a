#include "commands/convert/convert_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvel {

double pass_current_us(const FfmpegProgress& progress, double weight_us, double size_bytes) {
  double current = 0.0;
  if (progress.out_time_us >= 1.0) {
    current = std::min(progress.out_time_us, weight_us);
  } else {
    const double fraction = static_cast<double>(progress.total_size) / size_bytes;
    current = std::clamp(fraction, 0.0, 1.0) * weight_us;
    if (std::isnan(fraction)) current = weight_us;
  }
  return std::isnan(current) ? weight_us : current;
}

double pass_share_us(PassKind kind, double current_us, double weight_us) {
  switch (kind) {
    case PassKind::TsA:
      return 0.5 * current_us;
    case PassKind::TsB:
      return 0.5 * weight_us + 0.5 * current_us;
    case PassKind::Main:
    case PassKind::Remux:
      break;
  }
  return current_us;
}

double job_percentage(double done_weight, double share, double total_weight) {
  const double value = (done_weight + share) / total_weight * 100.0;
  if (std::isnan(value)) return 100.0;
  return std::min(value, 100.0);
}

namespace {
// JSON writes a non-finite number as null.
nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }
}  // namespace

nlohmann::json progress_payload(const FileProgress& p) {
  return nlohmann::json{{"job_id", p.job_id},
                        {"percentage", number(p.percentage)},
                        {"file_index", p.file_index},
                        {"files_total", p.files_total},
                        {"filename", p.filename},
                        {"file_kbps", number(p.file_kbps)},
                        {"file_bytes", p.file_bytes},
                        {"file_out_time_us", number(p.file_out_time_us)}};
}

nlohmann::json done_payload(const std::string& job_id, bool cancelled) {
  nlohmann::json payload{{"job_id", job_id}, {"percentage", 100.0}, {"done", true}};
  if (cancelled) payload["cancelled"] = true;
  return payload;
}

std::uint64_t byte_count(double size_bytes) {
  if (!(size_bytes > 0.0)) return 0;
  if (size_bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(size_bytes);
}

}  // namespace torvel
