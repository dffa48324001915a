// The "cut_moments:progress" payloads and the percentage over all clips.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "utils/progress.h"

namespace torvel {

// How far into the running clip ffmpeg is, in microseconds of the clip's
// weight: the output time when known, else the share of the source's bytes
// written. A pass that reported its end counts as the whole clip.
[[nodiscard]] double clip_progress_us(const FfmpegProgress& progress, double weight_us, double size_bytes);

// (done + current) over the total, in percent, at most 100.
[[nodiscard]] double cut_percentage(double done_weight_us, double current_us, double total_weight_us);

[[nodiscard]] nlohmann::json cut_progress_payload(const std::string& job_id, double percentage);
[[nodiscard]] nlohmann::json cut_done_payload(const std::string& job_id, bool cancelled);

}  // namespace torvel
