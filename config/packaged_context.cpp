/*
 * Reads the schemes from the "deep-link" plug-in's desktop settings: a missing plug-in, desktop
 * object or schemes array gives an empty list, and non-string entries are skipped.
 */
#include "packaged_context.h"

namespace torvel {

std::vector<std::string> deep_link_schemes(const PackagedConfiguration& configuration) {
  std::vector<std::string> schemes;
  auto it = configuration.plugins.find("deep-link");
  if (it == configuration.plugins.end()) return schemes;
  const auto& desktop = it->second.value("desktop", nlohmann::json::object());
  for (const auto& scheme : desktop.value("schemes", nlohmann::json::array())) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace torvel
