/*
 * Clamps one moment's clip to the video and gives it a nonzero length and progress weight.
 */
#include "commands/cut_moments/clip_window.h"

#include <algorithm>

namespace torvel {

ClipWindow clip_window(double duration_s, double value, double before, double after) {
  const double d = std::max(duration_s, 0.0);
  const double b = std::max(before, 0.0);
  const double a = std::max(after, 0.0);
  ClipWindow window;
  window.start_s = std::min(std::max(value - b, 0.0), d);
  window.end_s = std::min(std::max(value + a, 0.0), d);
  // Duration 10, value 12, before 2: both ends clamp to 10, so the length falls to 0.000001.
  window.clip_s = std::max(window.end_s - window.start_s, 0.000001);
  window.weight_us = std::max(window.clip_s * 1'000'000.0, 1.0);
  return window;
}

}  // namespace torvel
