// Start-up stages written to standard error, with the wall clock in epoch
// milliseconds, when TORVEL_STARTUP_TRACE is set: the start-up benchmark
// reads them; without the variable nothing is written.
#pragma once

namespace torvel {

void note_startup_stage(const char* stage);

}  // namespace torvel
