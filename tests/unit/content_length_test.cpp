// The length of a transport stream by its packets, where its timestamps jump.
#include "utils/content_length.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"

namespace torvel {
namespace {

// Lines of "pts,dts,duration,pos" every 0.04 s from `from` for `count`
// packets, the first at byte `at`, each 1000 bytes on.
std::string packets(double from, int count, int at = 0) {
  // For from = 1.4, packet 2 reads pts 1.560000, dts 1.480000 and pos at + 2000, since
  // std::to_string prints six decimals.
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double t = from + 0.04 * i;
    // Each line ends with an empty fifth field and is followed by a blank line, so the listing
    // readers have to skip both.
    text += std::to_string(t + 0.08) + "," + std::to_string(t) + ",0.040000," + std::to_string(at + 1000 * i) + ",\n\n";
  }
  return text;
}

// A run ends where the time jumps back, or jumps ahead by more than a threshold. The length sums
// each run's span plus one packet's duration, and joins holds the byte offset where each later run
// starts. For "one run", dts 1.4 to 11.36 spans 9.96 s, plus 0.04 gives 10.0. In "three runs",
// each of the three runs is 1.96 + 0.04 = 2 s, which gives 6.0.
TEST(ContentLength, AddsUpTheRunsBetweenJumps) {
  const struct {
    const char* what;
    std::string listing;
    // Empty when the listing holds no time to measure, as the last two cases show.
    std::optional<double> length;
    std::vector<std::uint64_t> joins;
  } cases[] = {
      {"one run", packets(1.4, 250), 10.0, {}},
      {"a jump back, as from two segments joined", packets(3601.4, 125) + packets(100.0, 125, 125000), 10.0, {125000}},
      {"the jump as ffprobe reads it past a wrap",
       packets(3601.4, 125) + packets(95545.0, 125, 125000),
       10.0,
       {125000}},
      {"a jump ahead past the threshold", packets(10.0, 125) + packets(40.0, 125, 188000), 10.0, {188000}},
      {"three runs", packets(5.0, 50) + packets(1.0, 50, 50000) + packets(70.0, 50, 100000), 6.0, {50000, 100000}},
      {"a run starting where no offset is listed", packets(3601.4, 125) + "100.0,100.0,0.04,N/A,\n", 5.04, {}},
      {"a gap within the threshold is content", packets(10.0, 125) + packets(20.0, 125, 125000), 15.0, {}},
      {"nothing listed", "", std::nullopt, {}},
      {"no times", "N/A,N/A,N/A\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ContentLength content = content_from_listing(c.listing);
    // Presence is compared first, so a missing length fails here instead of dereferencing an empty
    // optional below.
    ASSERT_EQ(content.seconds.has_value(), c.length.has_value());
    if (c.length) {
      EXPECT_NEAR(*content.seconds, *c.length, 0.001);
    }
    // A jump whose next packet lists no offset adds no join, yet its single packet still adds 0.04
    // s, giving 5.04. The 5 s gap from 15.0 to 20.0 is counted as content with no join, while the
    // 25 s jump to 40.0 starts a new run.
    EXPECT_EQ(content.joins, c.joins);
  }
}

// A listing without any time: what the packets' durations add up to.
TEST(ContentLength, UntimedPacketsAddUpTheirDurations) {
  const struct {
    const char* what;
    std::string listing;
    std::optional<double> length;
  } cases[] = {
      {"no times, 0.04 s each", "N/A,N/A,0.040000\nN/A,N/A,0.040000\n\nN/A,N/A,0.040000\n", 0.12},
      {"no times and no durations", "N/A,N/A,N/A\nN/A,N/A,0\n", std::nullopt},
      {"one packet has a time: the timed length holds", "N/A,N/A,0.040000\n0.080000,N/A,0.040000\n", std::nullopt},
      {"timed packets", packets(1.4, 250), std::nullopt},
      {"nothing listed", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Packets without pts or dts still add their durations, and a zero or N/A duration adds
    // nothing: 3 × 0.04 = 0.12 s. A single timed packet makes this return empty, so the timed
    // length is used instead.
    const auto length = untimed_length_from_listing(c.listing);
    ASSERT_EQ(length.has_value(), c.length.has_value());
    if (c.length) {
      EXPECT_NEAR(*length, *c.length, 0.001);
    }
  }
}

TEST(ContentLength, OnlyALengthBeyondTheToleranceDisagrees) {
  // The tolerance grows with the length. Being 0.04 s off 10 s agrees, and so does being 1.5 s off
  // 100 s, while being 30 s off 10 s does not.
  EXPECT_TRUE(lengths_disagree(91948.739, 10.0));
  EXPECT_TRUE(lengths_disagree(40.0, 10.0));
  EXPECT_FALSE(lengths_disagree(10.04, 10.0));
  EXPECT_FALSE(lengths_disagree(101.5, 100.0));  // 2 % of 100 s
  EXPECT_FALSE(lengths_disagree(10.0, 0.0));     // nothing measured
}

TEST(ContentLength, ListsTheFirstVideoStreamsPackets) {
  // Only the first video stream's packets are asked for, as bare CSV rows in the pts, dts,
  // duration, pos order the parsers read. The file: prefix keeps the path from being read as a
  // protocol.
  EXPECT_EQ(content_probe_args("/v/a.ts"),
            (std::vector<std::string>{
                "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,duration_time,pos",
                "-of", "csv=p=0", "-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska", "file:/v/a.ts"}));
}

// The listing reads the whole file, so no fixed limit ends it: a slow
// listing that keeps printing runs past the run limit, and a stopped
// ffprobe (the real one, stopped with SIGSTOP as it starts) is ended by the
// stall limit.
TEST(ContentLength, AListingEndsByTheStallLimitNotTheRunLimit) {
  using namespace std::chrono_literals;
  testing::TempDir temp;
  testing::FakeTools slow(temp / "slow");
  std::string script;
  // Fifteen packets of 0.1 s with times 0.0 to 1.4 sum to 1.4 + 0.1 = 1.5 s. That matches the
  // expected length only if the listing is read to its last line rather than cut at the run limit.
  for (int i = 0; i < 15; ++i)
    script += "stdout " + std::to_string(0.1 * i) + "," + std::to_string(0.1 * i) + ",0.1\nsleep 100\n";
  slow.script("ffprobe", script);
  const auto stopped = temp / "stopped";
  std::filesystem::create_directories(stopped);
  // The script suspends its own shell before it could exec the real ffprobe, so it never prints
  // and only the stall limit can end it.
  std::ofstream(stopped / "ffprobe") << "#!/bin/sh\nkill -STOP $$\nexec '" << TORVEL_TEST_BIN_DIR
                                     << "/ffprobe' \"$@\"\n";
  ::chmod((stopped / "ffprobe").c_str(), 0755);
  const struct {
    const char* name;
    std::filesystem::path tools;
    std::optional<double> length;
  } cases[] = {
      {"slow, printing", slow.dir(), 1.5},
      {"stopped", stopped, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp app(c.tools);
    // The limits go on the app's runner state before the listing starts. The 500 ms run limit is
    // shorter than the slow listing, and the 1 s stall limit is what ends the stopped one.
    app.app().lookup_state<ChildProcessRunner>().limits = ToolLimits{.run = 500ms, .stall = 1s};
    // source.ts is never created, since neither script gets as far as reading it.
    const auto listed = list_content_length(app.app(), temp / "source.ts");
    ASSERT_EQ(listed.has_value(), c.length.has_value());
    if (c.length) {
      ASSERT_TRUE(listed->seconds);
      EXPECT_NEAR(*listed->seconds, *c.length, 0.001);
    }
  }
}

}  // namespace
}  // namespace torvel
