// Start-up and composition of the application.
#pragma once

#include "platform/core/app.h"

namespace torvel {

// Registers the facilities in their fixed order, then the shared state, then
// the command dispatcher.
void register_application(App& app);

// Registers the facilities and shared state, builds the packaged
// configuration on a thread with an 8 MiB stack, and runs the host's event
// loop. Ends the process with the loop's exit code, or with 128 plus the
// number of an end signal (end_signals.h); either way the running jobs'
// tools are stopped and their temporaries removed first.
[[noreturn]] void run(App& app, EventLoopHost& host);

// Shows and focuses the window "main" when a second launch hands over.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace torvel
