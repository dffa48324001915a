// The signals that ask the program to end: SIGTERM (a logout, a service
// manager), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed).
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace torvel {

// From now on those signals no longer end the process at once: `on_end`
// runs with the signal's number on a thread of its own, and is expected to
// end the process itself. A signal that comes while it runs changes
// nothing. A SIGHUP the process was started ignoring (nohup) stays ignored.
// Call it once, before the event loop.
[[nodiscard]] std::expected<void, std::string> on_end_signal(std::function<void(int)> on_end);

}  // namespace torvel
