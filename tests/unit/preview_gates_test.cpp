#include "commands/preview/preview_gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/core/app.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

// The runtime's pool threads outlive any test, as they outlive every
// command in the program: one app for the whole binary.
// Until `count` requests sleep on the gate (the test's own time-out ends a
// hang).
void wait_for_waiters(PreviewGate& gate, std::size_t count) {
  while (waiting_requests(gate) < count) std::this_thread::sleep_for(1ms);
}

App& test_app() {
  static App* app = new App([](const std::string&, const nlohmann::json&) {}, "/nonexistent");
  return *app;
}

TEST(PreviewGates, OneGatePerKey) {
  const auto a = preview_gate(0x1001);
  EXPECT_EQ(preview_gate(0x1001), a);
  EXPECT_NE(preview_gate(0x1002), a);
}

TEST(PreviewGates, ClaimWaitAndRelease) {
  PreviewGate gate;
  ASSERT_TRUE(claim_or_wait_gate(gate));
  EXPECT_TRUE(gate.busy);

  std::atomic<bool> returned{false};
  auto waiter = std::async(std::launch::async, [&] {
    const bool claimed = claim_or_wait_gate(gate);
    returned = true;
    return claimed;
  });
  wait_for_waiters(gate, 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned) << "a waiter returns only after the release";
  release_preview_generation(gate);
  EXPECT_FALSE(waiter.get()) << "a waiter does not take the gate";
  EXPECT_FALSE(gate.busy);
  EXPECT_TRUE(claim_or_wait_gate(gate));
  release_preview_generation(gate);
}

TEST(PreviewGates, ReleaseWakesEveryWaiter) {
  PreviewGate gate;
  ASSERT_TRUE(claim_or_wait_gate(gate));
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return claim_or_wait_gate(gate); }));
  }
  wait_for_waiters(gate, 4);
  release_preview_generation(gate);
  for (auto& w : waiters) EXPECT_FALSE(w.get());
  EXPECT_EQ(waiting_requests(gate), 0u);
  EXPECT_FALSE(gate.busy);
}

TEST(PreviewGates, IdleGateIsGranted) {
  App& app = test_app();
  auto gate = std::make_shared<PreviewGate>();
  int tests = 0;
  EXPECT_EQ(await_generation_turn(app, gate, [&] { return ++tests, false; }), GateTurn::Generate);
  EXPECT_EQ(tests, 0) << "no cache test before a granted generation";
  EXPECT_TRUE(gate->busy);
}

// Another request generates; when its preview validates, the waiter takes it.
TEST(PreviewGates, WaiterTakesTheFinishedPreview) {
  App& app = test_app();
  auto gate = std::make_shared<PreviewGate>();
  ASSERT_TRUE(claim_or_wait_gate(*gate));
  std::atomic<bool> made{false};
  std::thread generator([&] {
    wait_for_waiters(*gate, 1);
    made = true;
    release_preview_generation(*gate);
  });
  EXPECT_EQ(await_generation_turn(app, gate, [&] { return made.load(); }), GateTurn::Cached);
  generator.join();
  EXPECT_FALSE(gate->busy);
}

// The first generation fails and a third request claims in between: the
// waiter waits for that one too, and takes its preview when it succeeded.
struct SecondWaitCase {
  bool second_generation_succeeds;
  GateTurn expected;
};

class PreviewGatesSecondWait : public ::testing::TestWithParam<SecondWaitCase> {};

TEST_P(PreviewGatesSecondWait, OutcomeFollowsTheCache) {
  App& app = test_app();
  auto gate = std::make_shared<PreviewGate>();
  ASSERT_TRUE(claim_or_wait_gate(*gate));
  std::atomic<bool> valid{false};
  std::thread third;
  int tests = 0;
  std::thread first([&] {
    wait_for_waiters(*gate, 1);
    release_preview_generation(*gate);  // failed: no valid preview
  });
  const GateTurn turn = await_generation_turn(app, gate, [&] {
    if (++tests == 1) {
      // The third request claims before this one's second claim.
      EXPECT_TRUE(claim_or_wait_gate(*gate));
      third = std::thread([&] {
        wait_for_waiters(*gate, 1);
        valid = GetParam().second_generation_succeeds;
        release_preview_generation(*gate);
      });
    }
    return valid.load();
  });
  first.join();
  third.join();
  EXPECT_EQ(tests, 2);
  EXPECT_EQ(turn, GetParam().expected);
  EXPECT_FALSE(gate->busy) << "a waiter never holds the gate";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewGatesSecondWait,
                         ::testing::Values(SecondWaitCase{true, GateTurn::Cached},
                                           SecondWaitCase{false, GateTurn::Race}),
                         [](const auto& info) {
                           return std::string(info.param.second_generation_succeeds ? "SecondGenerationSucceeded"
                                                                                    : "SecondGenerationFailed");
                         });

// Many requests waiting for one key's generation (more than the runtime's
// blocking pool has threads) hold up no request of another key.
TEST(PreviewGates, ManyWaitersOnOneKeyNeverHoldUpAnotherKey) {
  App& app = test_app();
  const auto busy = std::make_shared<PreviewGate>();
  ASSERT_TRUE(claim_or_wait_gate(*busy));
  constexpr std::size_t waiters = 80;
  std::atomic<std::size_t> woken{0};
  for (std::size_t i = 0; i < waiters; ++i) {
    ASSERT_TRUE(app.tasks().spawn_task([&app, busy, &woken] {
      if (claim_preview_generation(app, busy)) {
        ADD_FAILURE() << "a waiter took the gate";
        release_preview_generation(*busy);
      }
      ++woken;
    }));
  }
  // As many as the blocking pool has threads: the pool's bound is no bound
  // on waiters.
  wait_for_waiters(*busy, 64);

  const auto other = std::make_shared<PreviewGate>();
  std::promise<bool> claimed;
  auto answer = claimed.get_future();
  ASSERT_TRUE(
      app.tasks().spawn_task([&app, other, &claimed] { claimed.set_value(claim_preview_generation(app, other)); }));
  const bool answered = answer.wait_for(60s) == std::future_status::ready;
  // A request that arrived after the release would find the gate free.
  wait_for_waiters(*busy, waiters);
  release_preview_generation(*busy);
  ASSERT_TRUE(answered) << "the other key's claim waited for the first key";
  EXPECT_TRUE(answer.get());
  release_preview_generation(*other);
  while (woken < waiters) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace torvel
