/*
 * Checks the application shell: which facilities and shared states register_application adds, and
 * that init_facilities then creates the child-process runner from the App's tools folder. It also
 * checks the values the packaged configuration carries and how TaskRuntime runs work. States are
 * keyed by type, so each type can be registered once. spawn_task is expected never to queue a task
 * behind blocked ones, while run_blocking is capped by the count given to the runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "lib/run.h"
#include "packaged_context.h"
#include "platform/core/app.h"
#include "platform/core/child_process.h"
#include "platform/core/facilities.h"
#include "utils/probe_memo.h"

namespace torvel {
namespace {

// An App whose event callback ignores its arguments and whose tools folder does not exist, so any
// tool lookup fails.
App make_app() {
  return App([](const std::string&, const nlohmann::json&) {}, "/nonexistent-tools");
}

TEST(Shell, RegistersTheFacilitiesInTheirFixedOrderAndBothRegistries) {
  App app = make_app();
  register_application(app);
  std::vector<std::string> names;
  for (const auto& facility : app.facilities()) names.push_back(facility.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell"}));
  EXPECT_TRUE(app.has_state<ConvertJobs>());
  EXPECT_TRUE(app.has_state<CutMomentsJobs>());
  EXPECT_TRUE(app.has_state<ProbeMemo>());
  // The child-process runner exists once the facilities are initialised.
  EXPECT_FALSE(app.has_state<ChildProcessRunner>());
  // Initialising builds the runner from the App's tools folder; with no ffmpeg there, tool_command
  // returns the error text shown.
  ASSERT_TRUE(init_facilities(app, build_packaged_context()));
  EXPECT_EQ(app.lookup_state<ChildProcessRunner>().tools_dir, "/nonexistent-tools");
  auto missing = tool_command(app, "ffmpeg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to find tool `ffmpeg`: No such file or directory (os error 2)");
}

// Registering a second ConvertJobs ends the process with a message containing "already
// registered".
TEST(ShellDeathTest, ASecondValueOfARegisteredTypeIsFatal) {
  App app = make_app();
  app.register_state(std::make_shared<ConvertJobs>());
  EXPECT_DEATH(app.register_state(std::make_shared<ConvertJobs>()), "already registered");
}

TEST(Shell, PackagedConfiguration) {
  const PackagedContext context = build_packaged_context();
  const auto& c = context.configuration;
  EXPECT_EQ(c.product_name, "Torvel");
  EXPECT_EQ(c.version, "1.4.1");
  EXPECT_EQ(c.identifier, "com.nordekt.torvel");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].page, "index.html");
  EXPECT_EQ(c.windows[0].title, "TORVEL");
  EXPECT_EQ(c.windows[0].width, 1200);
  EXPECT_EQ(c.windows[0].height, 800);
  EXPECT_EQ(deep_link_schemes(c), std::vector<std::string>{"torvel"});
  const auto& updater = c.plugins.at("updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // Empty in a source build (it never replaces itself); a release build's
  // endpoint is the manifest over HTTPS.
  const std::string endpoint = updater["endpoints"][0];
  if (!endpoint.empty()) {
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/torvel/latest.json"));
  }
  // Only the public key's length is checked, not its content.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  EXPECT_EQ(c.plugins.at("shell"), nlohmann::json::object());
}

// Sixteen tasks block on release. all_started.wait would hang if spawn_task queued any of them,
// and the seventeenth task must still run while they block.
TEST(TaskRuntime, BlockingTasksNeverHoldUpANewTask) {
  TaskRuntime tasks;
  constexpr int blocked = 16;
  std::latch release(1);
  std::latch all_started(blocked);
  for (int i = 0; i < blocked; ++i) {
    ASSERT_TRUE(tasks.spawn_task([&] {
      all_started.count_down();
      release.wait();
    }));
  }
  all_started.wait();  // every task runs at once, none queued behind another
  std::atomic<bool> ran = false;
  std::latch done(1);
  ASSERT_TRUE(tasks.spawn_task([&] {
    ran = true;
    done.count_down();
  }));
  done.wait();
  EXPECT_TRUE(ran);
  // Frees the blocked tasks so they can return before tasks goes out of scope.
  release.count_down();
}

// Six callers race into run_blocking on a runtime of two. peak records the most calls seen running
// at once, which must be 1 or 2.
TEST(TaskRuntime, TheBlockingPoolIsBoundedAndQueuesTheRest) {
  TaskRuntime tasks(2);
  std::atomic<int> running = 0, peak = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      int value = tasks.run_blocking([&] {
        const int now = ++running;
        int seen = peak.load();
        // Raises peak to now only while now is larger. A failed exchange reloads seen, so the loop
        // ends once peak is at least now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Keeps each call running long enough for the calls to overlap, so a bound above two would
        // show in peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return 7;
      });
      EXPECT_EQ(value, 7);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
}

}  // namespace
}  // namespace torvel
