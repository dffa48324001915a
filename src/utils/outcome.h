// The one vocabulary of how things end: a pass, the passes of one file or
// clip, and a whole job as its finish event reports it.
#pragma once

#include <string>

#include "utils/progress.h"

namespace torvel {

enum class Ending {
  Succeeded,
  Failed,
  Cancelled,  // failed, or stopped, after the job's cancel was recorded
};

// How one ffmpeg pass, or all the passes of one file or clip, came out.
struct PassOutcome {
  Ending ending = Ending::Failed;
  bool started = false;    // the child ran; false: `error` is the facility's text
  bool timed_out = false;  // killed by the time budget
  bool too_large = false;  // killed for growing its output past the bound
  bool stalled = false;    // killed for showing no sign of work (the stall limit)
  // On failure: the last trimmed standard-error piece that is not a
  // statistics line, or "ffmpeg failed"; "ffmpeg timeout" when the budget
  // killed it; "ffmpeg output too large" past the output bound; "ffmpeg
  // stopped responding: ..." when it stalled; or the facility's error text
  // (start failure, read error).
  std::string error;
  // All of standard error, decoded, each line followed by "\n" (the preview
  // runner reports it whole).
  std::string stderr_text;
  FfmpegProgress progress;

  [[nodiscard]] bool ok() const { return ending == Ending::Succeeded; }
  [[nodiscard]] bool cancelled() const { return ending == Ending::Cancelled; }

  [[nodiscard]] static PassOutcome succeeded() {
    PassOutcome outcome;
    outcome.ending = Ending::Succeeded;
    return outcome;
  }
  [[nodiscard]] static PassOutcome failed(std::string text, bool cancelled) {
    PassOutcome outcome;
    outcome.ending = cancelled ? Ending::Cancelled : Ending::Failed;
    outcome.error = std::move(text);
    return outcome;
  }
};

}  // namespace torvel
