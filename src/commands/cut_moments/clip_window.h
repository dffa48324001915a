// The part of a video that one moment asks for, clamped to the video.
#pragma once

namespace torvel {

struct ClipWindow {
  double start_s = 0;
  double end_s = 0;
  double clip_s = 0.000001;  // never 0, so rates and shares stay finite
  double weight_us = 1;      // the clip's share of the job's progress

  [[nodiscard]] bool is_clip() const { return start_s < end_s; }
};

// `before` seconds ahead of `value` to `after` seconds behind it; negative
// lengths count as 0 and both ends stay within [0, duration].
[[nodiscard]] ClipWindow clip_window(double duration_s, double value, double before, double after);

}  // namespace torvel
