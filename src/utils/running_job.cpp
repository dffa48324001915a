/*
 * Implements the RunningJob helpers by handing each call to the job registry or to the app's event
 * emitter, and implements the ways a job ends. The endings build on each other: the "after"
 * variants first take the job's registry entry out, then call finish_as_done, end_as_cancelled or
 * finish_with_failure. report_end sends the done progress payload before the finish event, so the
 * bar is at 100 before the job is reported finished. The answer is the job id for a success or a
 * cancel, and the error text for a failure.
 */
#include "utils/running_job.h"

#include "platform/core/app.h"
#include "utils/finish_event.h"
#include "utils/job_progress.h"
#include "utils/job_registry.h"

namespace torvel {

bool RunningJob::is_cancelled() const { return registry.is_cancelled(job_id); }

void RunningJob::unregister_child() const { registry.unregister_child(job_id); }

void RunningJob::send_progress(const nlohmann::json& payload) const {
  (void)app.events().emit_event(events.progress, payload);
}

PassOptions RunningJob::pass_options() const {
  PassOptions options;
  options.registry = &registry;
  options.job_id = job_id;
  return options;
}

TemporaryList* RunningJob::temporaries() const { return &registry.temporaries(); }

JobAnswer finish_with_failure(const RunningJob& job, std::string text) {
  emit_finish_event(job.app, job.events.finish,
                    FinishRecord{.job_id = job.job_id,
                                 .ending = Ending::Failed,
                                 .started = job.started,
                                 .extra = nlohmann::json{{"error", text}}});
  // The JSON above already holds its own copy of the text, and the event has been emitted before
  // this line, so moving the text into the error loses nothing.
  return std::unexpected(std::move(text));
}

JobAnswer end_without_finish(std::string text) { return std::unexpected(std::move(text)); }

namespace {

// The last progress event (the bar at 100) and the finish event.
JobAnswer report_end(const RunningJob& job, Ending ending) {
  job.send_progress(done_payload(job.job_id, ending == Ending::Cancelled));
  emit_finish_event(job.app, job.events.finish,
                    FinishRecord{.job_id = job.job_id, .ending = ending, .started = job.started});
  return job.job_id;
}

}  // namespace

JobAnswer finish_as_done(const RunningJob& job) { return report_end(job, Ending::Succeeded); }

JobAnswer end_as_cancelled(const RunningJob& job) {
  job.unregister_child();
  return report_end(job, Ending::Cancelled);
}

JobAnswer finish_after_the_last(const RunningJob& job) {
  job.unregister_child();
  return finish_as_done(job);
}

JobAnswer end_after_failed_pass(const RunningJob& job, const PassOutcome& outcome) {
  job.unregister_child();
  // A cancel recorded in the registry wins over the pass's error. A pass that failed because the
  // cancel killed its child is reported as cancelled, not with the pass's failure text.
  if (outcome.cancelled() || job.is_cancelled()) return end_as_cancelled(job);
  return finish_with_failure(job, outcome.error);
}

}  // namespace torvel
