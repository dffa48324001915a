// How long the tool programs may run: a tool that hangs, or waits on a
// stalled disk, must not hold its job or its caller for good.
#pragma once

#include <chrono>

namespace torvel {

// A run that is awaited whole and reads a file's header or a bounded part of
// it (a probe, a keyframe listing): a fixed limit.
inline constexpr std::chrono::milliseconds kToolRunLimit = std::chrono::seconds(60);

// A run whose length follows its input (an ffmpeg pass, a listing of every
// packet of a file): no fixed limit, but it is stopped once it has read,
// written and printed nothing this long. A stalled network folder or disk
// shows as that silence; a slow run that works never does.
inline constexpr std::chrono::milliseconds kToolStallLimit = std::chrono::seconds(120);

struct ToolLimits {
  std::chrono::milliseconds run = kToolRunLimit;
  std::chrono::milliseconds stall = kToolStallLimit;
};

}  // namespace torvel
