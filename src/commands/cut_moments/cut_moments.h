#pragma once

#include <expected>
#include <string>

#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/cut_moments/cut_moments_config.h"

namespace torvel {

class App;

// Runs the whole cutting job; answers its job id.
[[nodiscard]] std::expected<std::string, std::string> cut_moments(App& app, CutMomentsJobs& jobs,
                                                                  const CutMomentsConfig& config);

}  // namespace torvel
