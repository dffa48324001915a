/*
 * Detects and strips the host's automation flag, always leaving the first entry, the program path,
 * untouched.
 */
#include "platform/core/automation_flag.h"

#include <algorithm>
#include <string_view>

namespace torvel {

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

}  // namespace

bool has_automation_flag(const std::vector<std::string>& args) {
  // Entry 0 is skipped, so a program path equal to the flag does not count.
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), kAutomationFlag) != args.end();
}

std::vector<std::string> without_automation_flag(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Every later occurrence is dropped: {prog, --automation, x, --automation} becomes {prog, x}.
    if (i > 0 && args[i] == kAutomationFlag) continue;
    out.push_back(args[i]);
  }
  return out;
}

}  // namespace torvel
