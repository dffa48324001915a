// The "convert:progress" payloads and how far a running pass has got.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/convert/convert_plan.h"
#include "utils/progress.h"

namespace torvel {

// Microseconds of the file done by the pass: its output time, or before the
// first output time the share of the source's bytes written; at most the
// file's weight.
[[nodiscard]] double pass_current_us(const FfmpegProgress& progress, double weight_us, double size_bytes);

// The part of the file's weight a pass has filled: the main pass all of it,
// the two transport-stream passes one half each. The remux pass reports
// nothing.
[[nodiscard]] double pass_share_us(PassKind kind, double current_us, double weight_us);

// min((done + share) / total × 100, 100); 100 when not a number.
[[nodiscard]] double job_percentage(double done_weight, double share, double total_weight);

struct FileProgress {
  std::string job_id;
  double percentage = 0.0;
  std::uint64_t file_index = 0;
  std::uint64_t files_total = 0;
  std::string filename;
  double file_kbps = 0.0;
  std::uint64_t file_bytes = 0;
  double file_out_time_us = 0.0;
};

[[nodiscard]] nlohmann::json progress_payload(const FileProgress& progress);
// The last progress event of a job.
[[nodiscard]] nlohmann::json done_payload(const std::string& job_id, bool cancelled);

// A bytes count from the floating-point size entry (never negative).
[[nodiscard]] std::uint64_t byte_count(double size_bytes);

}  // namespace torvel
