/*
 * Checks the three ways an FfmpegProgress state is updated: key=value lines from ffmpeg's
 * -progress output, free-form statistics lines, and raw byte samples. Both line parsers change one
 * shared state in place, so a case's result depends on the order of its lines and on the state it
 * starts from. Both parsers also feed record_bytes. It keeps the size and time of the last sample
 * and derives a write rate in KiB per second from the next one.
 */
#include "utils/progress.h"

#include <gtest/gtest.h>

#include <limits>

namespace torvel {
namespace {

using namespace std::chrono_literals;

// One table row: the lines fed in order to a fresh state, and the out_time_us, total_size and
// progress expected afterwards. Progress stays nullopt when no line sets it.
struct ProgressCase {
  std::vector<std::string> lines;
  double out_time_us;
  std::uint64_t total_size;
  std::optional<std::string> progress;
};

// Feeds every line through parse_progress_line on one state, in order, so later keys overwrite
// earlier ones. start_out_time seeds out_time_us before the first line.
FfmpegProgress apply(const std::vector<std::string>& lines, double start_out_time = 0.0) {
  FfmpegProgress state;
  state.out_time_us = start_out_time;
  for (const auto& line : lines) parse_progress_line(state, line);
  return state;
}

TEST(ProgressLines, TableOfLinesGivesTheRunningState) {
  // Times are read into microseconds: 00:01:02.5 is 62 s plus 0.5 s, 62500000. A fraction past six
  // digits is cut, not rounded, so .1234567 gives 62123456. Malformed, negative, overflowing
  // (2^64) or upper-case keys leave the state untouched.
  const std::vector<ProgressCase> cases = {
      // Two blocks captured from ffmpeg 5.1 on this machine ("-progress pipe:1").
      {{"frame=1", "fps=0.00", "stream_0_0_q=0.0", "bitrate=   1.4kbits/s", "total_size=48", "out_time_us=278639",
        "out_time_ms=278639", "out_time=00:00:00.278639", "dup_frames=0", "drop_frames=0", "speed=7.09x",
        "progress=continue"},
       278639,
       48,
       "continue"},
      {{"frame=50", "fps=0.00", "stream_0_0_q=-1.0", "bitrate= 116.3kbits/s", "total_size=29377", "out_time_us=2020136",
        "out_time_ms=2020136", "out_time=00:00:02.020136", "dup_frames=0", "drop_frames=0", "speed=9.36x",
        "progress=end"},
       2020136,
       29377,
       "end"},
      {{"total_size=1048576", "out_time_us=2000000", "out_time_ms=2000000", "out_time=00:00:02.000000",
        "progress=continue"},
       2000000,
       1048576,
       "continue"},
      {{"out_time=00:01:02.5"}, 62500000, 0, std::nullopt},
      {{"out_time=00:01:02"}, 62000000, 0, std::nullopt},
      {{"out_time=00:01:02.1234567"}, 62123456, 0, std::nullopt},
      {{"out_time=01:00:00.000001"}, 3600000001.0, 0, std::nullopt},
      {{"out_time=00:00:01.+12345"}, 1012345, 0, std::nullopt},
      // The last time key of a block wins, even when it goes down.
      {{"out_time_us=5000000", "out_time=00:00:01.000000"}, 1000000, 0, std::nullopt},
      {{"out_time_ms=+7"}, 7, 0, std::nullopt},
      {{"  progress =  end  "}, 0, 0, "end"},
      {{"progress=continue", "progress=end"}, 0, 0, "end"},
      // Ignored lines.
      {{"out_time_us=N/A", "total_size=N/A"}, 0, 0, std::nullopt},
      {{"out_time=-00:00:00.000000", "out_time_us=-5", "out_time_us=", "out_time_us=+"}, 0, 0, std::nullopt},
      {{"out_time_us=18446744073709551616", "total_size=1x", "no equals sign", "OUT_TIME_US=9"}, 0, 0, std::nullopt},
      {{"out_time=00:01", "out_time=a:00:00.0", "out_time=00:00:01.1234x", "out_time=00:00:01.\xC3\xA9"},
       0,
       0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Failures are labelled by the first line, so every case needs at least one line, since
    // front() on an empty vector is undefined.
    SCOPED_TRACE(c.lines.front());
    const auto state = apply(c.lines);
    EXPECT_DOUBLE_EQ(state.out_time_us, c.out_time_us);
    EXPECT_EQ(state.total_size, c.total_size);
    EXPECT_EQ(state.progress, c.progress);
  }
}

// ended() is true only after progress=end; a state that never saw a progress key is not ended.
TEST(ProgressLines, EndIsRecognised) {
  EXPECT_TRUE(apply({"progress=end"}).ended());
  EXPECT_FALSE(apply({"progress=continue"}).ended());
  EXPECT_FALSE(apply({}).ended());
}

// Each row runs against a state whose out_time_us starts at 1000000 and whose total_size starts at
// 0, and records whether the line counts as statistics.
struct StatsCase {
  std::string line;
  bool is_stats;
  double out_time_us;  // starting from 1,000,000
  std::uint64_t total_size;
};

// Sizes are kB times 1024, so 512kB is 524288 and 1.5kB is 1536, and a size too large for uint64
// saturates to its maximum. In the expected values a time below the starting 1 s, such as 0.27 s,
// leaves out_time_us at 1000000, and Lsize does not set total_size.
TEST(StatsLines, TableOfLinesGivesTheRunningState) {
  const std::vector<StatsCase> cases = {
      {"frame=  50 fps=25 size=512kB time=00:00:02.00 bitrate= 293.5kbits/s speed=1x", true, 2000000, 524288},
      // Captured from ffmpeg 5.1 (the pieces of one carriage-return-separated line).
      {"frame=    1 fps=0.0 q=3.8 size=       0kB time=00:00:00.27 bitrate=   1.3kbits/s speed=7.48x", true, 1000000,
       0},
      {"frame=   50 fps=0.0 q=2.0 Lsize=      72kB time=00:00:02.02 bitrate= 293.5kbits/s speed=14.4x", true, 2020000,
       0},
      {"size=1.5kBkB time=00:01:00.5", true, 60500000, 1536},
      {"size=-3kB", true, 1000000, 0},
      {"size=nankB", true, 1000000, 0},
      {"size=1e300kB", true, 1000000, std::numeric_limits<std::uint64_t>::max()},
      {"  time=00:00:00.50 size=2kB  ", true, 1000000, 2048},
      // A later unreadable piece undoes an earlier readable one.
      {"size=2kB size=x time=00:00:05 time=bad", true, 1000000, 0},
      {"Error while decoding stream #0:0: Invalid data found when processing input", false, 1000000, 0},
      {"Invalid frame size=0x0", true, 1000000, 0},
      {"Conversion failed!", false, 1000000, 0},
      {"TIME=00:00:05.00", false, 1000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FfmpegProgress state;
    state.out_time_us = 1'000'000;
    EXPECT_EQ(parse_stats_line(state, c.line), c.is_stats);
    EXPECT_DOUBLE_EQ(state.out_time_us, c.out_time_us);
    EXPECT_EQ(state.total_size, c.total_size);
  }
}

// A line that is not statistics returns false and takes no byte sample, so last_sample_at stays
// empty.
TEST(StatsLines, NonStatisticsLineChangesNothing) {
  FfmpegProgress state;
  EXPECT_FALSE(parse_stats_line(state, "[h264 @ 0x1] error"));
  EXPECT_FALSE(state.last_sample_at.has_value());
}

TEST(ByteSamples, RateIsKibPerSecondBetweenTheLastTwoSamples) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  FfmpegProgress state;
  // The first sample sets total_size and the sample point but leaves the rate at 0.
  record_bytes(state, 1 << 20, t0);
  EXPECT_EQ(state.total_size, 1u << 20);
  EXPECT_EQ(state.write_rate_kibps, 0.0);  // the first sample has nothing to compare with

  record_bytes(state, (1 << 20) + 512 * 1024, t0 + 500ms);
  // 512 KiB more in 0.5 s gives 512 / 0.5 = 1024 KiB/s.
  EXPECT_DOUBLE_EQ(state.write_rate_kibps, 1024.0);

  record_bytes(state, 1000, t0 + 1s);  // fewer bytes than before
  // A drop in bytes gives a rate of 0 rather than a negative one, and the sample is still taken.
  EXPECT_EQ(state.write_rate_kibps, 0.0);
  EXPECT_EQ(state.total_size, 1000u);

  record_bytes(state, 1000 + 1024, t0 + 1s);  // same instant: divided by 0.001 s
  EXPECT_DOUBLE_EQ(state.write_rate_kibps, 1000.0);

  record_bytes(state, 3048, t0);  // a clock that seems to go back counts as 0.001 s
  // 1024 bytes more than the sample at t0 + 1 s, over the 0.001 s floor, gives 1000 again, and the
  // sample point still moves back to t0.
  EXPECT_DOUBLE_EQ(state.write_rate_kibps, 1000.0);
  EXPECT_EQ(state.last_sample_bytes, 3048u);
  EXPECT_EQ(state.last_sample_at, t0);
}

// total_size= from the progress parser and size= from the stats parser both record samples; going
// from 10 to 1024 bytes gives a positive rate.
TEST(ByteSamples, BothParsersTakeSamples) {
  FfmpegProgress state;
  parse_progress_line(state, "total_size=10");
  EXPECT_TRUE(state.last_sample_at.has_value());
  EXPECT_EQ(state.last_sample_bytes, 10u);
  EXPECT_TRUE(parse_stats_line(state, "size=1kB"));
  EXPECT_EQ(state.last_sample_bytes, 1024u);
  EXPECT_GT(state.write_rate_kibps, 0.0);
}

}  // namespace
}  // namespace torvel
