// The application being assembled and run: its facilities in their fixed
// order, its shared state by type, its event bus and task runtime, and the
// per-user folders. One `App` lives for the whole process; command bodies
// keep a reference to it as the application handle.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/event_bus.h"
#include "platform/core/invocation.h"
#include "platform/core/state_registry.h"
#include "platform/core/task_runtime.h"
#include "platform/core/tool_limits.h"

namespace torvel {

struct PackagedContext;
class App;

// A window of the application, as the shell sees it. Called on the
// event-loop thread only.
class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual std::expected<void, std::string> show() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> focus() = 0;
};

// Handles the front end's calls of the program's own commands; false when
// the name is not one of them.
using CommandDispatcher = std::function<bool(Invocation& invocation)>;

using SecondInstanceHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// A platform facility: initialised, in registration order, when the event
// loop builds the application.
struct Facility {
  std::string name;
  std::function<std::expected<void, std::string>(App& app, const PackagedContext& context)> init;
};

// Per-user folders of the application, named after its identifier.
struct UserFolders {
  std::filesystem::path local_data;  // $XDG_DATA_HOME/<identifier>
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<identifier>
};

// Reads XDG_DATA_HOME and XDG_CONFIG_HOME (falling back to ~/.local/share and
// ~/.config), as every desktop program on Linux does.
[[nodiscard]] std::expected<UserFolders, std::string> resolve_user_folders(const std::string& identifier);

class App {
 public:
  // `tools_dir`: where the tool programs are looked for (the executable's
  // folder, unless a test host points elsewhere). `launch_args`: this
  // process's command line, program first. `system_tools_dir`: where a tool
  // missing from `tools_dir` is looked for next (empty: nowhere).
  App(EventSink sink, std::filesystem::path tools_dir, std::vector<std::string> launch_args = {},
      std::filesystem::path system_tools_dir = {});

  void register_plugin(Facility facility) { facilities_.push_back(std::move(facility)); }
  const std::vector<Facility>& facilities() const { return facilities_; }

  template <typename T>
  void register_state(std::shared_ptr<T> value) {
    states_.register_state<T>(std::move(value));
  }
  template <typename T>
  T& lookup_state() const {
    return states_.lookup_state<T>();
  }
  template <typename T>
  bool has_state() const {
    return states_.has_state<T>();
  }

  void install_command_dispatcher(CommandDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  // Hands a call to the installed dispatcher; false when it declines.
  [[nodiscard]] bool dispatch(Invocation& invocation) const { return dispatcher_ && dispatcher_(invocation); }

  EventBus& events() { return events_; }
  TaskRuntime& tasks() { return tasks_; }

  const std::filesystem::path& tools_dir() const { return tools_dir_; }
  // How long the tool programs may run; only a test host shortens them,
  // before the facilities are initialised.
  void set_tool_limits(ToolLimits limits) { tool_limits_ = limits; }
  const ToolLimits& tool_limits() const { return tool_limits_; }
  const std::filesystem::path& system_tools_dir() const { return system_tools_dir_; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }

  void set_second_instance_callback(SecondInstanceHandler handler) { on_second_instance_ = std::move(handler); }
  const SecondInstanceHandler& second_instance_callback() const { return on_second_instance_; }

  // Windows by label; the host adds them as it creates them. Event-loop
  // thread only.
  void add_window(std::string label, Window* window) { windows_[std::move(label)] = window; }
  [[nodiscard]] Window* find_window_by_label(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // The per-user folders; set once the packaged context is known.
  void set_user_folders(UserFolders folders) { folders_ = std::move(folders); }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_dir() const;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> config_dir() const;

 private:
  std::vector<Facility> facilities_;
  StateRegistry states_;
  EventBus events_;
  TaskRuntime tasks_;
  std::filesystem::path tools_dir_;
  ToolLimits tool_limits_;
  std::vector<std::string> launch_args_;
  std::filesystem::path system_tools_dir_;
  CommandDispatcher dispatcher_;
  SecondInstanceHandler on_second_instance_;
  std::map<std::string, Window*> windows_;
  std::optional<UserFolders> folders_;
};

// The host's event loop: initialises the facilities, builds the window (or
// the headless transport) and runs until the application exits. Returns the
// process's exit code.
class EventLoopHost {
 public:
  virtual ~EventLoopHost() = default;
  virtual int start_event_loop(App& app, const PackagedContext& context) = 0;
};

// The folder holding the running executable (/proc/self/exe).
[[nodiscard]] std::filesystem::path current_executable_dir();

}  // namespace torvel
