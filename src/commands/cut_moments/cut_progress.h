// The "cut_moments:progress" payload of a running clip.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "utils/job_progress.h"

namespace torvel {

[[nodiscard]] nlohmann::json cut_progress_payload(const std::string& job_id, double percentage);

}  // namespace torvel
