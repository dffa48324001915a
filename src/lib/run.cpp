#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "packaged_context.h"
#include "lib/dispatcher.h"
#include "platform/child_process.h"
#include "platform/facilities.h"

namespace torvel {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void* packaged_context_entry(void* out) {
  *static_cast<PackagedContext*>(out) = build_packaged_context();
  return nullptr;
}

// The configuration is one long straight-line function; it gets a stack of
// its own rather than the starting thread's.
PackagedContext load_packaged_config() {
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  PackagedContext context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  if (rc == 0) rc = pthread_create(&thread, &attributes, packaged_context_entry, &context);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  if (int joined = pthread_join(thread, nullptr); joined != 0) {
    fatal("failed to wait for the configuration thread: " + std::string(std::strerror(joined)));
  }
  return context;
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
  app.register_plugin(deep_link_facility());
  app.register_plugin(single_instance_facility(on_second_instance));
  app.register_plugin(process_facility());
  app.register_plugin(updater_facility());
  app.register_plugin(store_facility());
  app.register_plugin(dialog_facility());
  app.register_plugin(opener_facility());
  app.register_plugin(shell_facility());

  app.register_state(std::make_shared<ConvertJobs>());
  app.register_state(std::make_shared<CutMomentsJobs>());

  app.install_command_dispatcher(dispatch_command);
}

void run(App& app, EventLoopHost& host) {
  register_application(app);
  const PackagedContext context = load_packaged_config();
  const int code = host.start_event_loop(app, context);
  std::fflush(stdout);
  std::fflush(stderr);
  // Running jobs are abandoned, not waited for; their tool children end
  // with them.
  end_all_children();
  std::_Exit(code);
}

}  // namespace torvel
