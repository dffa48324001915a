// The platform facilities the shell registers, in its fixed order. Each is
// initialised with its section of the packaged configuration when the event
// loop builds the application.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace torvel {

[[nodiscard]] Facility deep_link_facility();
// `on_second_instance` runs on the event-loop thread for each hand-over of a
// second launch.
[[nodiscard]] Facility single_instance_facility(SecondInstanceHandler on_second_instance);
[[nodiscard]] Facility process_facility();
[[nodiscard]] Facility updater_facility();
[[nodiscard]] Facility store_facility();
[[nodiscard]] Facility dialog_facility();
[[nodiscard]] Facility opener_facility();
// Opens web addresses and runs the tool programs: registers the
// `ChildProcessRunner` state, pointed at the app's tools folder.
[[nodiscard]] Facility shell_facility();

// Initialises every registered facility in order; the first failure is
// returned.
[[nodiscard]] std::expected<void, std::string> init_facilities(App& app, const PackagedContext& context);

}  // namespace torvel
