// The "cut_moments:progress" payload of a running clip.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "utils/job_progress.h"

namespace torvel {

[[nodiscard]] nlohmann::json cut_progress_payload(const std::string& job_id, double percentage);

}  // namespace torvel
