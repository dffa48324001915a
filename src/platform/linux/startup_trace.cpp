/*
 * Prints a start-up stage and the wall-clock time to standard error, only while
 * TORVEL_STARTUP_TRACE is set.
 */
#include "platform/linux/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace torvel {

void note_startup_stage(const char* stage) {
  if (std::getenv("TORVEL_STARTUP_TRACE") == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // For example, 2 s and 500000 ns give 2000.500.
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  std::fprintf(stderr, "torvel startup: %s %.3f\n", stage, ms);
}

}  // namespace torvel
