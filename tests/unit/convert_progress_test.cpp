// Progress of a conversion: how far a pass has got, and the payloads.
#include "commands/convert/convert_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torvel {
namespace {

FfmpegProgress state(double out_time_us, std::uint64_t total_size) {
  FfmpegProgress p;
  p.out_time_us = out_time_us;
  p.total_size = total_size;
  return p;
}

TEST(ConvertProgress, CurrentOfAPass) {
  struct Case {
    const char* name;
    double out_time_us;
    std::uint64_t bytes;
    double weight;
    double size;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"output time", 5e6, 0, 20e6, 1e6, 5e6},
      {"output time beyond the weight", 30e6, 0, 20e6, 1e6, 20e6},
      {"before any output time: share of the bytes", 0, 5'000'000, 20e6, 10e6, 10e6},
      {"more bytes than the source", 0, 50'000'000, 20e6, 10e6, 20e6},
      {"an output time below 1 us counts as none", 0.5, 2'500'000, 20e6, 10e6, 5e6},
      {"not a number counts as the weight", 0, 0, 20e6, nan, 20e6},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(pass_current_us(state(c.out_time_us, c.bytes), c.weight, c.size), c.expected) << c.name;
  }
}

TEST(ConvertProgress, SharesAndPercentages) {
  // Two sources of 20 s; the first in pass A, then pass B, at 10 s.
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_share_us(PassKind::TsA, 10e6, 20e6), 40e6), 12.5);
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_share_us(PassKind::TsB, 10e6, 20e6), 40e6), 37.5);
  // A lone transport stream reaches 50 in pass A and 100 in pass B.
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_share_us(PassKind::TsA, 20e6, 20e6), 20e6), 50.0);
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_share_us(PassKind::TsB, 20e6, 20e6), 20e6), 100.0);
  // Main pass, halfway through the bytes of a file of weight 20 s of 40 s.
  const double current = pass_current_us(state(0, 5'000'000), 20e6, 10e6);
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_share_us(PassKind::Main, current, 20e6), 40e6), 25.0);
  // The second file after the first is done.
  EXPECT_DOUBLE_EQ(job_percentage(10e6, 0, 40e6), 25.0);
  EXPECT_DOUBLE_EQ(job_percentage(40e6, 1e6, 40e6), 100.0);
  EXPECT_DOUBLE_EQ(job_percentage(0, 0, 0), 100.0);
}

TEST(ConvertProgress, Payloads) {
  FileProgress p{.job_id = "convert-1-1",
                 .percentage = 100.0,
                 .file_index = 2,
                 .files_total = 3,
                 .filename = "clip.MOV",
                 .file_kbps = 0.0,
                 .file_bytes = 1234,
                 .file_out_time_us = std::numeric_limits<double>::infinity()};
  EXPECT_EQ(progress_payload(p).dump(),
            R"({"file_bytes":1234,"file_index":2,"file_kbps":0.0,"file_out_time_us":null,"filename":"clip.MOV",)"
            R"("files_total":3,"job_id":"convert-1-1","percentage":100.0})");
  EXPECT_EQ(done_payload("convert-1-1", false).dump(), R"({"done":true,"job_id":"convert-1-1","percentage":100.0})");
  EXPECT_EQ(done_payload("convert-1-1", true).dump(),
            R"({"cancelled":true,"done":true,"job_id":"convert-1-1","percentage":100.0})");
  EXPECT_EQ(byte_count(1.0), 1u);
  EXPECT_EQ(byte_count(-3.0), 0u);
  EXPECT_EQ(byte_count(1e30), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace torvel
