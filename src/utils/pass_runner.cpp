#include "utils/pass_runner.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/child_process.h"
#include "platform/core/deadline_timer.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/job_registry.h"
#include "utils/tool_texts.h"

namespace torvel {

namespace {

// Calls `each` with every non-empty trimmed piece of the decoded line,
// split at every carriage return and line feed.
template <typename Each>
void for_each_piece(const std::string& text, Each each) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::string_view piece =
        trim_unicode(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) each(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

bool past_bound(const OutputBound& bound) {
  std::error_code error;
  const auto size = std::filesystem::file_size(bound.file, error);
  return !error && size > bound.max_bytes;
}

// How often the bound of a preview's output is looked at.
constexpr auto OUTPUT_BOUND_INTERVAL = std::chrono::milliseconds(100);

// Kills the child, from a thread of its own, once the file has grown past
// its bound; stops when destroyed.
class OutputBoundWatch {
 public:
  OutputBoundWatch(OutputBound bound, std::shared_ptr<ChildHandle> child)
      : bound_(std::move(bound)), child_(std::move(child)), thread_([this] { watch(); }) {}
  ~OutputBoundWatch() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  OutputBoundWatch(const OutputBoundWatch&) = delete;
  OutputBoundWatch& operator=(const OutputBoundWatch&) = delete;

  [[nodiscard]] bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, OUTPUT_BOUND_INTERVAL, [&] { return finished_; })) {
      if (past_bound(bound_)) {
        fired_ = true;
        (void)kill_child(*child_);
        return;
      }
    }
  }

  OutputBound bound_;
  std::shared_ptr<ChildHandle> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace

PassOutcome run_ffmpeg_pass(App& app, const std::vector<std::string>& args, const PassOptions& options) {
  PassOutcome result;
  auto command = tool_command(app, "ffmpeg");
  if (!command) {
    result.error = command.error();
    return result;
  }
  add_args(*command, args);
  auto child = spawn_child(*command);
  if (!child) {
    result.error = child.error();
    return result;
  }
  result.started = true;

  if (options.registry != nullptr) {
    options.registry->register_child(options.job_id, child->handle);
    // A cancel recorded before this registration found no child to kill.
    if (options.registry->is_cancelled(options.job_id)) (void)kill_child(*child->handle);
  }
  // Kills the child once the budget is spent, unless the pass ends first.
  std::optional<DeadlineTimer> timer;
  std::optional<std::string> facility_error;
  if (options.time_budget) {
    try {
      timer.emplace(*options.time_budget, [handle = child->handle] { (void)kill_child(*handle); });
    } catch (const std::system_error& error) {
      // A pass without its time limit could run for ever: it is stopped and
      // fails with the reason.
      (void)kill_child(*child->handle);
      facility_error = io_error_text(error.code().value());
    }
  }

  std::optional<OutputBoundWatch> watch;
  if (options.output_bound && !facility_error) {
    try {
      watch.emplace(*options.output_bound, child->handle);
    } catch (const std::system_error& error) {
      (void)kill_child(*child->handle);
      facility_error = io_error_text(error.code().value());
    }
  }

  std::optional<std::string> last_error;
  std::optional<ChildTerminated> terminated;
  auto report = [&] {
    if (options.on_progress) options.on_progress(result.progress);
  };
  while (auto event = child->events->next()) {
    if (auto* out = std::get_if<ChildStdout>(&*event)) {
      for_each_piece(utf8_lossy(out->line), [&](std::string_view piece) {
        parse_progress_line(result.progress, piece);
        if (options.end_fill && result.progress.ended()) {
          result.progress.out_time_us = options.end_fill->out_time_us;
          record_bytes(result.progress, options.end_fill->bytes);
        }
        report();
      });
    } else if (auto* err = std::get_if<ChildStderr>(&*event)) {
      const std::string text = utf8_lossy(err->line);
      result.stderr_text += text;
      result.stderr_text += '\n';
      for_each_piece(text, [&](std::string_view piece) {
        if (parse_stats_line(result.progress, piece)) {
          if (options.stats_progress) report();
        } else {
          last_error = std::string(piece);
        }
      });
    } else if (auto* error = std::get_if<ChildError>(&*event)) {
      // Output that could not be read leaves the pass's outcome unknown.
      if (!facility_error) facility_error = error->text;
    } else if (auto* done = std::get_if<ChildTerminated>(&*event)) {
      terminated = *done;
    }
  }
  const bool budget_fired = timer && timer->fired();
  timer.reset();
  bool bound_fired = watch && watch->fired();
  watch.reset();
  // It may have ended past the bound between two looks.
  if (options.output_bound && !bound_fired) bound_fired = past_bound(*options.output_bound);
  if (options.registry != nullptr) options.registry->unregister_child(options.job_id);

  if (terminated && terminated->code == 0 && !facility_error && !bound_fired) {
    result.ending = Ending::Succeeded;
    return result;
  }
  result.timed_out = budget_fired;
  result.too_large = bound_fired && !budget_fired;
  result.stalled = terminated && terminated->stalled && !budget_fired && !bound_fired;
  const bool cancelled = options.registry != nullptr && options.registry->is_cancelled(options.job_id);
  result.ending = cancelled ? Ending::Cancelled : Ending::Failed;
  if (facility_error) {
    result.error = *facility_error;
  } else if (result.timed_out) {
    result.error = FFMPEG_TIMEOUT_TEXT;
  } else if (result.too_large) {
    result.error = FFMPEG_TOO_LARGE_TEXT;
  } else if (result.stalled) {
    result.error = stalled_text(command->program, *command->stall_limit);
  } else {
    result.error = last_error.value_or(std::string(FFMPEG_FAILED_TEXT));
  }
  return result;
}

}  // namespace torvel
