#include "commands/preview/preview_pass_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace torvel {
namespace {

using namespace std::chrono_literals;

void until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

TEST(PreviewPassQueue, TheLimitIsHalfTheCoresAndAtLeastTwo) {
  const struct {
    unsigned cores;
    std::size_t limit;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {8, 4}, {9, 4}, {16, 8}, {64, 32}};
  for (const auto& c : cases) EXPECT_EQ(preview_pass_limit(c.cores), c.limit) << c.cores << " cores";
  EXPECT_EQ(preview_pass_limit(), preview_pass_limit(std::thread::hardware_concurrency()));
}

// A request that waits in the queue: it records when it got its turn and
// holds the turn until told to end it.
struct Request {
  std::promise<void> end;
  std::future<void> done;
};

class Recorder {
 public:
  explicit Recorder(PreviewPassQueue& queue) : queue_(queue) {}

  std::unique_ptr<Request> start(int id) {
    auto request = std::make_unique<Request>();
    auto ended = request->end.get_future().share();
    request->done = std::async(std::launch::async, [this, id, ended] {
      const PreviewPassTurn turn = wait_for_preview_pass_turn(queue_);
      {
        std::lock_guard guard(lock_);
        order_.push_back(id);
        peak_ = std::max(peak_, running_preview_passes(queue_));
      }
      ended.wait();
    });
    return request;
  }
  std::vector<int> order() {
    std::lock_guard guard(lock_);
    return order_;
  }
  std::size_t granted() { return order().size(); }
  std::size_t peak() {
    std::lock_guard guard(lock_);
    return peak_;
  }

 private:
  PreviewPassQueue& queue_;
  std::mutex lock_;
  std::vector<int> order_;
  std::size_t peak_ = 0;
};

// Requests get their turns in the order they arrived, whichever turn ends
// first, and never more than the limit at once; one that arrives while
// others wait queues behind them even when a turn has just ended.
TEST(PreviewPassQueue, TurnsGoInArrivalOrderAndNeverBeyondTheLimit) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(limit);
    PreviewPassQueue queue(limit);
    Recorder recorder(queue);
    const int count = static_cast<int>(limit) + 5;
    std::vector<std::unique_ptr<Request>> requests;
    for (int id = 0; id < count; ++id) {
      requests.push_back(recorder.start(id));
      // Arrived: it holds a turn or waits for one.
      until([&] { return recorder.granted() + waiting_preview_passes(queue) == static_cast<std::size_t>(id) + 1; });
    }
    EXPECT_EQ(recorder.granted(), limit) << "the first ones go at once";
    EXPECT_EQ(waiting_preview_passes(queue), count - limit);

    // End the newest turn each time: the oldest waiter goes next.
    std::vector<bool> ended(count, false);
    std::size_t ends = 0;
    bool newcomer = false;
    while (ends < requests.size()) {
      const auto order = recorder.order();
      int newest = -1;
      for (auto it = order.rbegin(); it != order.rend() && newest < 0; ++it) {
        if (!ended[*it]) newest = *it;
      }
      ASSERT_GE(newest, 0);
      ended[newest] = true;
      requests[newest]->end.set_value();
      requests[newest]->done.get();
      ++ends;
      const std::size_t granted = std::min(requests.size(), limit + ends);
      until([&] { return recorder.granted() == granted; });
      EXPECT_EQ(running_preview_passes(queue), granted - ends);
      if (!newcomer && waiting_preview_passes(queue) > 0) {
        // A turn has just been handed on: a newcomer waits behind the rest.
        const std::size_t waiting = waiting_preview_passes(queue);
        requests.push_back(recorder.start(count));
        ended.push_back(false);
        newcomer = true;
        until([&] { return waiting_preview_passes(queue) == waiting + 1; });
        EXPECT_EQ(recorder.granted(), granted);
      }
    }
    std::vector<int> expected(count + 1);
    for (int id = 0; id <= count; ++id) expected[id] = id;
    EXPECT_EQ(recorder.order(), expected);
    EXPECT_EQ(recorder.peak(), limit);
    EXPECT_EQ(running_preview_passes(queue), 0u);
    EXPECT_EQ(waiting_preview_passes(queue), 0u);
  }
}

// A moved turn is ended once, by its new holder.
TEST(PreviewPassQueue, AMovedTurnEndsOnce) {
  PreviewPassQueue queue(2);
  {
    std::optional<PreviewPassTurn> first(wait_for_preview_pass_turn(queue));
    PreviewPassTurn moved(std::move(*first));
    first.reset();
    EXPECT_EQ(running_preview_passes(queue), 1u);
  }
  EXPECT_EQ(running_preview_passes(queue), 0u);
}

}  // namespace
}  // namespace torvel
