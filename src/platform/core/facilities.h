// The platform facilities that do work at start-up, which the shell
// registers in a fixed order; the event loop initialises them when it builds
// the application. The other platform commands need nothing at start-up: the
// hosts serve them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace torvel {

// `on_second_instance` runs on the event-loop thread for each hand-over of a
// second launch.
[[nodiscard]] Facility single_instance_facility(SecondInstanceHandler on_second_instance);
// Runs the tool programs: registers the `ChildProcessRunner` state, pointed
// at the app's tools folder, with its tool limits.
[[nodiscard]] Facility shell_facility();

// Initialises every registered facility in order; the first failure is
// returned.
[[nodiscard]] std::expected<void, std::string> init_facilities(App& app, const PackagedContext& context);

}  // namespace torvel
