// The page's command calls: one JSON message per call, answered once.
// Platform commands ("plugin:...") pass the window's access check; every
// other name goes to the installed dispatcher, and a declined name is
// rejected with "Command <name> not found". Calls from a page that is not
// the application's own are refused.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "packaged_context.h"
#include "platform/core/invocation.h"
#include "platform/core/platform_commands.h"
#include "platform/core/window_permissions.h"

namespace torvel {

// The page's view of the front end's build settings: analyticsApiKey,
// authApiBaseUrl, authClientId, websiteBaseUrl.
[[nodiscard]] nlohmann::json page_build_settings(const FrontendBuildSettings& settings);

// The bridge script with `settings` in place of its one marker, as a string
// literal of their JSON text; nothing when the marker is not there once.
[[nodiscard]] std::optional<std::string> bridge_script_with_settings(std::string_view script,
                                                                     const nlohmann::json& settings);

class IpcBridge {
 public:
  IpcBridge(PlatformServices& services, const WindowPermissionSet& permissions)
      : services_(services), permissions_(permissions) {}

  // `message`: {"cmd": NAME, "args": VALUE} or {"cmd": NAME, "bytes": BASE64}.
  // `respond` may be called from any thread, exactly once. Event-loop thread.
  void handle_message(std::string_view message, const CallerContext& caller, Responder respond);

 private:
  PlatformServices& services_;
  const WindowPermissionSet& permissions_;
};

}  // namespace torvel
