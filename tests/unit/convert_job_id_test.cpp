/*
 * Checks conversion job ids. format_job_id writes "convert-<milliseconds>-<number>" and writes a
 * negative time as 0. next_job_id hands out numbers that are distinct and consecutive even when
 * several threads call it at once, and its time part stays near the wall clock.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "utils/job_id.h"

namespace torvel {
namespace {

TEST(JobId, Format) {
  EXPECT_EQ(format_job_id(1700000000123, 1), "convert-1700000000123-1");
  EXPECT_EQ(format_job_id(0, 42), "convert-0-42");
  EXPECT_EQ(format_job_id(-5, 7), "convert-0-7");
}

std::uint64_t number_of(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

TEST(JobId, NumbersAreDistinctAndIncreasingAcrossThreads) {
  const std::uint64_t before = number_of(next_job_id());
  std::vector<std::vector<std::string>> per_thread(4);
  {
    // The jthreads join when this block ends, so the vectors are complete before they are read;
    // each thread fills only its own vector.
    std::vector<std::jthread> threads;
    for (auto& ids : per_thread)
      threads.emplace_back([&ids] {
        for (int i = 0; i < 250; ++i) ids.push_back(next_job_id());
      });
  }
  std::set<std::uint64_t> numbers;
  for (const auto& ids : per_thread) {
    for (const auto& id : ids) {
      ASSERT_TRUE(id.starts_with("convert-")) << id;
      numbers.insert(number_of(id));
    }
  }
  EXPECT_EQ(numbers.size(), 1000u);
  EXPECT_EQ(*numbers.begin(), before + 1);
  EXPECT_EQ(*numbers.rbegin(), before + 1000);
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string id = next_job_id();
  // Offset 8 skips "convert-", and the time part runs from there up to the last dash.
  const auto ms = std::stoll(id.substr(8, id.rfind('-') - 8));
  EXPECT_LE(std::abs(ms - now_ms), 5000);
}

}  // namespace
}  // namespace torvel
