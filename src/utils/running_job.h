// What a conversion or cutting job is while it runs, as far as its passes
// and its endings need it, and the ways such a job ends.
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utils/outcome.h"
#include "utils/pass_runner.h"

namespace torvel {

class App;
class JobRegistry;
class TemporaryList;

// The progress and finish event names of one kind of job.
struct JobEvents {
  std::string_view progress;  // "convert:progress"
  std::string_view finish;    // "convert:finish"
};

struct RunningJob {
  App& app;
  JobRegistry& registry;  // the job's running child and its cancel
  std::string job_id;
  std::chrono::steady_clock::time_point started;  // taken first of all
  JobEvents events;

  [[nodiscard]] bool is_cancelled() const;
  // Takes the job's entry out of the registry without stopping its child.
  void unregister_child() const;
  void send_progress(const nlohmann::json& payload) const;
  // A pass whose child is registered under the job id, so a cancel kills it.
  [[nodiscard]] PassOptions pass_options() const;
  // Where the job's temporaries are listed, so the program's end removes
  // them.
  [[nodiscard]] TemporaryList* temporaries() const;
};

// The job id, or the job's error text.
using JobAnswer = std::expected<std::string, std::string>;

// Nothing: the job goes on with its next file or clip. An answer: the job
// has ended with it.
using JobStep = std::optional<JobAnswer>;

// The ways of ending. Finish with failure: a finish event with ok false and
// {"error": text}; the answer is the text.
[[nodiscard]] JobAnswer finish_with_failure(const RunningJob& job, std::string text);
// End without finish: no event at all; the answer is the text.
[[nodiscard]] JobAnswer end_without_finish(std::string text);
// Finish as done: the done progress event, then a finish event with ok true;
// the answer is the job id.
[[nodiscard]] JobAnswer finish_as_done(const RunningJob& job);
// End as cancelled: the job's registry entry taken out, the cancelled
// progress event, then a finish event with cancelled true; the answer is the
// job id.
[[nodiscard]] JobAnswer end_as_cancelled(const RunningJob& job);
// After the last file or clip: the entry taken out, then finish as done.
[[nodiscard]] JobAnswer finish_after_the_last(const RunningJob& job);
// After a failed pass (what it wrote already deleted): the entry taken out,
// then end as cancelled when the cancel was recorded, else finish with
// failure with the pass's text.
[[nodiscard]] JobAnswer end_after_failed_pass(const RunningJob& job, const PassOutcome& outcome);

}  // namespace torvel
