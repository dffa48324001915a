// Under a locale that writes 1.5 as "1,5" (the desktop program runs under
// the user's), the numbers written for the tools and read from them keep
// their '.' decimal point.
#include <gtest/gtest.h>

#include "comma_locale.h"
#include "commands/preview/preview_args.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"
#include "utils/number_text.h"
#include "utils/output_check.h"
#include "utils/probe.h"
#include "utils/progress.h"

namespace torvel {
namespace {

using testing::CommaDecimalLocale;

TEST(CommaLocale, WrittenNumbersKeepTheirPoint) {
  CommaDecimalLocale locale;
  if (locale.unavailable()) GTEST_SKIP() << *locale.unavailable();
  const struct {
    double value;
    const char* text;
  } cases[] = {{1.5, "1.500"}, {0.0, "0.000"}, {12.3456, "12.346"}, {3600.25, "3600.250"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_decimal_text(c.value, 3), c.text);
    EXPECT_EQ(duration_text(c.value).value_or("none"), c.value > 0 ? c.text : "none");
  }
}

TEST(CommaLocale, ReadNumbersTakeThePointAndOnlyThePoint) {
  CommaDecimalLocale locale;
  if (locale.unavailable()) GTEST_SKIP() << *locale.unavailable();
  EXPECT_EQ(read_decimal_number("2.5"), 2.5);
  EXPECT_EQ(read_decimal_number("8.040000"), 8.04);
  EXPECT_EQ(read_decimal_number("2,5"), std::nullopt);

  FfmpegProgress state;
  EXPECT_TRUE(parse_stats_line(state, "size=1.5kB time=00:01:00.50 bitrate= 293.5kbits/s"));
  EXPECT_DOUBLE_EQ(state.out_time_us, 60'500'000);
  EXPECT_EQ(state.total_size, 1536u);

  // The text naming an output that is too short.
  const OutputExpectation eight{.video = true, .audio = false, .duration_s = 8.0};
  EXPECT_TRUE(check_output_listing(ContainerListing{{"video"}, 7.5}, eight, "/o/a.mp4"));
  auto short_one = check_output_listing(ContainerListing{{"video"}, 2.5}, eight, "/o/a.mp4");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "Output file /o/a.mp4 is not complete: it lasts 2.500 s instead of 8.000 s");
}

// A real ffprobe's answer read under the locale: 1.5 s, not 1 s cut at the
// point.
TEST(CommaLocale, AProbedDurationKeepsItsFraction) {
  CommaDecimalLocale locale;
  if (locale.unavailable()) GTEST_SKIP() << *locale.unavailable();
  testing::TempDir temp;
  testing::TestApp app;
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1.5", "-c:v", "libx264", "-preset",
                       "ultrafast", "file:" + (temp / "a.mp4").string()});
  auto probe = probe_video(app.app(), temp / "a.mp4");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NEAR(probe->duration_s, 1.5, 0.05);
}

}  // namespace
}  // namespace torvel
