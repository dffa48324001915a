// The one way the program ends on a fault it cannot go on from: "fatal: "
// and the message on standard error, then the process ends at once.
#pragma once

#include <string_view>

namespace torvel {

enum class Fault {
  programming,  // aborts, leaving a core for the developer
  start_up,     // the environment let start-up fail: exits with code 1
};

[[noreturn]] void fatal_exit(Fault fault, std::string_view message);

}  // namespace torvel
