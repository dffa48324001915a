// Routes the front end's calls of the six commands of the program.
#pragma once

#include <string_view>
#include <vector>

#include "platform/core/invocation.h"

namespace torvel {

// Called on the thread that delivers the call. True when the name is one of
// the six commands: the call then belongs to the dispatcher or its task and
// is answered exactly once. False for any other name; the caller answers it.
[[nodiscard]] bool dispatch_command(Invocation& invocation);

// The names `dispatch_command` takes, in its table's order.
[[nodiscard]] std::vector<std::string_view> dispatched_command_names();

}  // namespace torvel
