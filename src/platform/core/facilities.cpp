/*
 * Each start-up facility is a name plus an init callback. They run in registration order, and the
 * first failure stops the run with the facility's name prefixed. The single-instance facility
 * stores the second-launch callback in the app. The shell facility registers a child-process
 * runner as shared app state.
 */
#include "platform/core/facilities.h"

#include "packaged_context.h"
#include "platform/core/child_process.h"

namespace torvel {

Facility single_instance_facility(SecondInstanceHandler on_second_instance) {
  return Facility{
      "single-instance",
      [callback = std::move(on_second_instance)](App& app, const PackagedContext&) -> std::expected<void, std::string> {
        app.set_second_instance_callback(callback);
        return {};
      }};
}

Facility shell_facility() {
  return Facility{
      "shell", [](App& app, const PackagedContext&) -> std::expected<void, std::string> {
        app.register_state(std::make_shared<ChildProcessRunner>(ChildProcessRunner{
            .tools_dir = app.tools_dir(), .limits = app.tool_limits(), .system_tools_dir = app.system_tools_dir()}));
        return {};
      }};
}

std::expected<void, std::string> init_facilities(App& app, const PackagedContext& context) {
  for (const auto& facility : app.facilities()) {
    if (auto result = facility.init(app, context); !result) {
      // For example, "failed to initialise shell: <error>"; facilities after it are not
      // initialised.
      return std::unexpected("failed to initialise " + facility.name + ": " + result.error());
    }
  }
  return {};
}

}  // namespace torvel
