// Prints, as one JSON object, what this build offers the page: the job
// commands, the platform commands, the main window's granted keys and the
// events the back end emits. The front end's contract is checked against it.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/dispatcher.h"
#include "packaged_context.h"
#include "platform/core/page_events.h"
#include "platform/core/platform_commands.h"
#include "platform/core/window_permissions.h"

int main() {
  using torvel::CallerContext;
  nlohmann::json granted = nlohmann::json::array();
  const torvel::WindowPermissionSet permissions = torvel::build_window_permissions();
  for (const auto& [key, grants] : permissions.allowed) {
    // As the main window's own page calls it.
    if (torvel::check_command_access(permissions, key, CallerContext{"main", true})) granted.push_back(key);
  }
  const nlohmann::json surface{
      {"jobCommands", torvel::dispatched_command_names()},
      {"platformCommands", torvel::offered_platform_commands()},
      {"grantedCommands", granted},
      {"events", torvel::page_events::all},
  };
  const std::string text = surface.dump(2) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
