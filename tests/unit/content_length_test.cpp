// The length of a transport stream by its packets, where its timestamps jump.
#include "utils/content_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvel {
namespace {

// Lines of "pts,dts,duration,pos" every 0.04 s from `from` for `count`
// packets, the first at byte `at`, each 1000 bytes on.
std::string packets(double from, int count, int at = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double t = from + 0.04 * i;
    text += std::to_string(t + 0.08) + "," + std::to_string(t) + ",0.040000," + std::to_string(at + 1000 * i) + ",\n\n";
  }
  return text;
}

TEST(ContentLength, AddsUpTheRunsBetweenJumps) {
  const struct {
    const char* what;
    std::string listing;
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
    ASSERT_EQ(content.seconds.has_value(), c.length.has_value());
    if (c.length) {
      EXPECT_NEAR(*content.seconds, *c.length, 0.001);
    }
    EXPECT_EQ(content.joins, c.joins);
  }
}

TEST(ContentLength, OnlyALengthBeyondTheToleranceDisagrees) {
  EXPECT_TRUE(lengths_disagree(91948.739, 10.0));
  EXPECT_TRUE(lengths_disagree(40.0, 10.0));
  EXPECT_FALSE(lengths_disagree(10.04, 10.0));
  EXPECT_FALSE(lengths_disagree(101.5, 100.0));  // 2 % of 100 s
  EXPECT_FALSE(lengths_disagree(10.0, 0.0));     // nothing measured
}

TEST(ContentLength, ListsTheFirstVideoStreamsPackets) {
  EXPECT_EQ(content_probe_args("/v/a.ts"),
            (std::vector<std::string>{"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts_time,dts_time,duration_time,pos", "-of", "csv=p=0",
                                      "-format_whitelist", "mpegts,mov,avi,mpeg,flv,matroska", "file:/v/a.ts"}));
}

}  // namespace
}  // namespace torvel
