/*
 * Writes the message to standard error and flushes it, then either aborts or calls _Exit(1), which
 * skips exit handlers.
 */
#include "platform/core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace torvel {

void fatal_exit(Fault fault, std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (fault == Fault::programming) std::abort();
  std::_Exit(1);
}

}  // namespace torvel
