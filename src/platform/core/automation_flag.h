#pragma once

#include <string>
#include <vector>

namespace torvel {

// Whether `args` (the program's path first) carry "--automation", the flag
// a WebDriver session starts the program with.
[[nodiscard]] bool has_automation_flag(const std::vector<std::string>& args);

// `args` without that flag: it is the host's own, not part of the command
// line the program sees.
[[nodiscard]] std::vector<std::string> without_automation_flag(const std::vector<std::string>& args);

}  // namespace torvel
