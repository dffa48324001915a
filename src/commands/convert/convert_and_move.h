#pragma once

#include <expected>
#include <string>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/convert/convert_config.h"

namespace torvel {

class App;

// Runs the whole conversion job; answers its job id.
[[nodiscard]] std::expected<std::string, std::string> convert_and_move(App& app, ConvertJobs& jobs,
                                                                       const ConvertConfig& config);

}  // namespace torvel
