// How far a running pass of a conversion or cutting job has got, the job's
// percentage, and the last progress event of a job.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "utils/progress.h"

namespace torvel {

// Microseconds of the file or clip done by the pass: its output time, or
// before the first output time the share of the source's bytes written; at
// most the weight. A pass that reported its end has done the whole weight;
// not a number counts as the whole weight.
[[nodiscard]] double pass_current_us(const FfmpegProgress& progress, double weight_us, double size_bytes);

// min((done + share) / total × 100, 100); 100 when not a number.
[[nodiscard]] double job_percentage(double done_weight, double share, double total_weight);

// {job_id, percentage 100, done true}, with cancelled true for a cancelled
// job.
[[nodiscard]] nlohmann::json done_payload(const std::string& job_id, bool cancelled);

// JSON writes a non-finite number as null.
[[nodiscard]] nlohmann::json json_number(double value);

// A bytes count from the floating-point size entry (never negative).
[[nodiscard]] std::uint64_t byte_count(double size_bytes);

}  // namespace torvel
