/*
 * Checks RateFloor by feeding it timed byte arrivals and recording which one `arrived()` first
 * refuses. The floor is 16 KiB a second over a 30 s window, and every arrival time is an offset
 * from one fixed start. Each case names the index of the first refused arrival, or -1 when the
 * floor accepts them all.
 */
#include "platform/core/rate_floor.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvel {
namespace {

using std::chrono::milliseconds;

struct Arrival {
  milliseconds at;  // after the body began
  std::uint64_t bytes;
};

// The index of the first arrival the floor refuses; -1 when it takes all.
int first_refused(const std::vector<Arrival>& arrivals) {
  // Arrival times are added to a fixed start, so the outcome never depends on the real clock.
  const auto start = RateFloor::Clock::time_point{} + std::chrono::hours(1);
  // The first argument is bytes per second and the second is the window, so one window must carry
  // 16 * 1024 * 30 = 491520 bytes.
  RateFloor floor(16 * 1024, std::chrono::seconds(30), start);
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    // Stops at the first refusal, so later arrivals are never fed to the floor.
    if (!floor.arrived(arrivals[i].bytes, start + arrivals[i].at)) return static_cast<int>(i);
  }
  return -1;
}

// The first arrival lands one step after `from`, not at it. For example, step 1000 ms and count 3
// give arrivals at 1 s, 2 s and 3 s.
std::vector<Arrival> every(milliseconds step, int count, std::uint64_t bytes, milliseconds from = milliseconds(0)) {
  std::vector<Arrival> arrivals;
  for (int i = 1; i <= count; ++i) arrivals.push_back({from + step * i, bytes});
  return arrivals;
}

TEST(RateFloor, EveryThirtySecondsOfTheBodyCarriesSixteenKibASecond) {
  const std::uint64_t floor = 16 * 1024 * 30;  // bytes a window must carry
  auto burst_then_quiet = std::vector<Arrival>{{milliseconds(1000), 4 * floor}, {milliseconds(40000), 10}};
  // Arrivals once a second put 29 of them in some window: 20 KiB each is
  // over the floor, 16 KiB each is not.
  auto steady_then_slow = every(milliseconds(1000), 60, 20 * 1024);
  // Appends 40 arrivals of 8 KiB at 61 s to 100 s. With 29 arrivals per window, the window before
  // 70 s holds 20 × 20 + 9 × 8 = 472 KiB, under the 480 KiB floor, so index 69 (the arrival at 70
  // s) is refused.
  for (auto a : every(milliseconds(1000), 40, 8 * 1024, milliseconds(60000))) steady_then_slow.push_back(a);
  auto late_start = std::vector<Arrival>{{milliseconds(29999), floor}, {milliseconds(45000), 1}};
  auto quiet_end = every(milliseconds(1000), 40, 20 * 1024);
  // A zero-byte arrival is still weighed: after 35 s with nothing, it comes as index 40 and is
  // refused.
  quiet_end.push_back({milliseconds(75000), 0});
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    // The expected index of the first refused arrival, or -1 when none is refused.
    int refused;
  } cases[] = {
      {"20 KiB every second for 5 min", every(milliseconds(1000), 300, 20 * 1024), -1},
      {"16 KiB every second", every(milliseconds(1000), 300, 16 * 1024), 29},
      {"the floor in one piece every 30 s", every(milliseconds(29999), 20, floor), -1},
      {"all of it in the first 30 s, then the end",
       {{milliseconds(100), 128 * 1024 * 1024}, {milliseconds(20000), 0}},
       -1},
      {"a short body is never weighed", {{milliseconds(10), 100}, {milliseconds(29000), 0}}, -1},
      {"64 bytes every 10 s", every(milliseconds(10000), 100, 64), 2},
      {"a burst, then a byte after 39 s", burst_then_quiet, 1},
      {"a minute over the floor, then half of it", steady_then_slow, 69},
      {"a window holding one piece at the floor", late_start, -1},
      {"one byte under the floor", {{milliseconds(1), floor - 1}, {milliseconds(30000), 1}}, 1},
      {"the end after a quiet spell", quiet_end, 40},
  };
  // The case name is printed on failure, so a broken case can be identified.
  for (const auto& c : cases) EXPECT_EQ(first_refused(c.arrivals), c.refused) << c.name;
}

TEST(RateFloor, AFloorOfZeroTakesAnything) {
  const auto start = RateFloor::Clock::now();
  RateFloor floor(0, milliseconds(10), start);
  // Even after an hour with a 10 ms window, a zero floor accepts an arrival of zero bytes.
  EXPECT_TRUE(floor.arrived(0, start + std::chrono::hours(1)));
}

}  // namespace
}  // namespace torvel
