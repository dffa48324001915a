// The page's command calls: one JSON message per call, answered once.
// Platform commands ("plugin:...") pass the window's access check; every
// other name goes to the installed dispatcher, and a declined name is
// rejected with "Command <name> not found". Calls from a page that is not
// the application's own are refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/invocation.h"
#include "platform/platform_commands.h"
#include "platform/window_permissions.h"

namespace torvel {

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
