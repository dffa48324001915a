#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/preview/preview_pass_queue.h"
#include "lib/dispatcher.h"
#include "packaged_context.h"
#include "platform/core/child_process.h"
#include "platform/core/end_signals.h"
#include "platform/core/facilities.h"
#include "platform/core/fatal.h"
#include "platform/core/task_runtime.h"
#include "utils/probe_memo.h"

namespace torvel {

namespace {

void packaged_context_entry(PackagedContext& out) { out = build_packaged_context(); }

// The configuration is one long straight-line function; it gets a stack of
// its own rather than the starting thread's.
PackagedContext load_packaged_config() {
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  PackagedContext context;
  auto built = run_on_own_thread(stack_size, [&context] { packaged_context_entry(context); });
  if (!built && built.error().stage == OwnThreadError::Stage::start) {
    fatal_exit(Fault::programming, "unable to create thread with 8MiB stack: " + built.error().message);
  }
  if (!built) fatal_exit(Fault::programming, "failed to wait for the configuration thread: " + built.error().message);
  return context;
}

// Whatever ends the program ends its jobs' tool programs first and removes
// their temporaries; finished outputs and the originals stay. The jobs are
// not waited for.
void end_running_jobs(App& app) {
  app.lookup_state<ConvertJobs>().end_all();
  app.lookup_state<CutMomentsJobs>().end_all();
}

}  // namespace

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  Window* main = app.find_window_by_label("main");
  if (main == nullptr) return;
  // A failure to show does not keep the window from being focused.
  (void)main->show();
  (void)main->focus();
}

void register_application(App& app) {
  app.register_plugin(single_instance_facility(on_second_instance));
  app.register_plugin(shell_facility());

  app.register_state(std::make_shared<ConvertJobs>());
  app.register_state(std::make_shared<CutMomentsJobs>());
  app.register_state(std::make_shared<PreviewPassQueue>(preview_pass_limit()));
  app.register_state(std::make_shared<ProbeMemo>());

  app.install_command_dispatcher(dispatch_command);
}

void run(App& app, EventLoopHost& host) {
  register_application(app);
  // Ends as closing the window does, with the shell's code for a signal.
  // Nothing is flushed there: every line is flushed as it is written, and a
  // writer blocked on a full pipe would hold the end up.
  auto watched = on_end_signal([&app](int signal) {
    end_running_jobs(app);
    end_all_children();
    std::_Exit(128 + signal);
  });
  if (!watched)
    std::fprintf(stderr, "warning: an end signal would leave temporary files: %s\n", watched.error().c_str());
  const PackagedContext context = load_packaged_config();
  const int code = host.start_event_loop(app, context);
  end_running_jobs(app);
  std::fflush(stdout);
  std::fflush(stderr);
  end_all_children();
  std::_Exit(code);
}

}  // namespace torvel
