// The "convert:progress" payloads and the share of a file a pass fills.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/convert/convert_plan.h"
#include "utils/job_progress.h"

namespace torvel {

// The part of the file's weight a pass has filled: the main pass all of it,
// the two transport-stream passes one half each. The remux pass reports
// nothing.
[[nodiscard]] double pass_share_us(PassKind kind, double current_us, double weight_us);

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

}  // namespace torvel
