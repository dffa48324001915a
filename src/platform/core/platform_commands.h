// The platform commands the front end calls ("plugin:<module>|<command>"),
// after they passed the access check: settings store, events, dialogs, the
// application's version, opening addresses, window focus, process control,
// the current deep link, protected tokens, local-file URLs, the updater and
// the report of a start-up that cannot go on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/deep_links.h"
#include "platform/core/invocation.h"
#include "platform/core/settings_store.h"
#include "platform/core/token_store.h"

namespace torvel {

class App;
class LocalFileProtocol;
class UpdateService;
struct PackagedContext;

// The page's event subscriptions ("plugin:event|listen"). Event-loop
// thread only.
class EventListeners {
 public:
  struct Listener {
    std::uint32_t event_id;
    std::uint32_t handler;  // the page's callback id
  };
  [[nodiscard]] std::uint32_t listen(const std::string& event, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t event_id);
  [[nodiscard]] std::vector<Listener> listeners_of(const std::string& event) const;
  // A new page starts without subscriptions.
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::vector<Listener>> listeners_;
  std::uint32_t next_id_ = 1;
};

// What the platform commands reach. Owned by the desktop host.
struct PlatformServices {
  App* app = nullptr;
  const PackagedContext* context = nullptr;
  std::vector<std::string> launch_args;
  // The executable's path as resolved at start-up: what a restart starts.
  std::expected<std::filesystem::path, std::string> executable = std::unexpected(std::string("not resolved"));
  SettingsStore* store = nullptr;
  DeepLinkHandler* deep_links = nullptr;
  EventListeners* listeners = nullptr;
  std::shared_ptr<const ProtectedTokenStore> tokens;
  LocalFileProtocol* local_files = nullptr;  // null when it could not start
  void* main_window = nullptr;               // GtkWindow*, parent of dialogs
  std::function<void()> focus_main_window;
  UpdateService* updater = nullptr;
  // Hands `message` to the page's callback `callback` (a number from
  // `transformCallback`) as a value. Any thread; messages and answers sent
  // from one thread reach the page in the order sent.
  std::function<void(std::uint32_t callback, const nlohmann::json& message)> send_to_callback;
};

struct CommandKey {
  std::string module;
  std::string command;
};

// "plugin:store|load" -> {"store", "load"}; nothing for a name that is not a
// platform command key. The split is at the first "|".
[[nodiscard]] std::optional<CommandKey> parse_command_key(std::string_view name);

// Every command key this layer offers ("plugin:store|load", ...), in its
// table's order; each must be granted to the window to be reachable.
[[nodiscard]] std::vector<std::string> offered_platform_commands();

// Runs one platform command; `respond` is called exactly once, on the
// event-loop thread (keyring calls run on the task runtime meanwhile).
// Event-loop thread.
void run_platform_command(PlatformServices& services, const std::string& key, const CommandKey& parts,
                          const nlohmann::json& args, Responder respond);

}  // namespace torvel
