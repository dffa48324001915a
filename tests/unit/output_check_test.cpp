// Reading a written output back before anyone may rely on it.
#include "utils/output_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::make_small_mp4;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

constexpr const char* kVideoAndAudio =
    R"({"streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}],"format":{"duration":"8.000000"}})";

TEST(OutputCheck, ToleranceIsTheLargerOfOneSecondAndTwoPercent) {
  EXPECT_DOUBLE_EQ(duration_tolerance_s(8.0), 1.0);
  EXPECT_DOUBLE_EQ(duration_tolerance_s(50.0), 1.0);
  EXPECT_DOUBLE_EQ(duration_tolerance_s(600.0), 12.0);
}

// The fixed ones, the demuxers an output may be read by, and the file path.
TEST(OutputCheck, ProbeArgumentsAreTheFixedOnesWithAFilePath) {
  EXPECT_EQ(output_probe_args("/out/-clip.mp4"),
            (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_entries",
                                      "format=duration:stream=index,codec_type", "-format_whitelist",
                                      "mpegts,mov,avi,mpeg,flv,matroska", "file:/out/-clip.mp4"}));
}

TEST(OutputCheck, ListingsAgainstWhatThePassWrote) {
  const OutputExpectation av{.video = true, .audio = true, .duration_s = 8.0};
  struct Case {
    const char* listing;
    OutputExpectation expected;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {kVideoAndAudio, av, nullptr},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"7.1"}})", av, nullptr},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"8.9"}})", av, nullptr},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"6.9"}})", av,
       "Output file /d/h.mp4 is not complete: it lasts 6.900 s instead of 8.000 s"},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"9.1"}})", av,
       "Output file /d/h.mp4 is not complete: it lasts 9.100 s instead of 8.000 s"},
      // A stream copy may begin at the keyframe before the asked start.
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"11.5"}})",
       {.video = true, .audio = false, .duration_s = 8.0, .lead_in_s = 3.0},
       nullptr},
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"6.5"}})",
       {.video = true, .audio = false, .duration_s = 8.0, .lead_in_s = 3.0},
       "Output file /d/h.mp4 is not complete: it lasts 6.500 s instead of 8.000 s"},
      {R"({"streams":[],"format":{"duration":"8.0"}})", av, "Output file /d/h.mp4 is not complete: it holds no stream"},
      {R"({"format":{"duration":"8.0"}})", av, "Output file /d/h.mp4 is not complete: it holds no stream"},
      {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"8.0"}})", av,
       "Output file /d/h.mp4 is not complete: it has no video stream"},
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"8.0"}})", av,
       "Output file /d/h.mp4 is not complete: it has no audio stream"},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{}})", av,
       "Output file /d/h.mp4 is not complete: it has no duration"},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"N/A"}})", av,
       "Output file /d/h.mp4 is not complete: it has no duration"},
      // Nothing to compare with: a source of unknown length.
      {R"({"streams":[{"codec_type":"video"}],"format":{}})",
       {.video = true, .audio = false, .duration_s = 0.0},
       nullptr},
      {R"({"streams":[{"codec_type":"video"}]})", {.video = true, .audio = false, .duration_s = NAN}, nullptr},
      {"", av, "Output file /d/h.mp4 is not complete: ffprobe cannot read it"},
      {"[]", av, "Output file /d/h.mp4 is not complete: ffprobe cannot read it"},
  };
  for (const Case& c : cases) {
    auto checked = check_output_listing(c.listing, c.expected, "/d/h.mp4");
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.listing << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.listing;
      EXPECT_EQ(checked.error(), c.error) << c.listing;
    }
  }
}

TEST(OutputCheck, ReadsARealFileBackWithFfprobe) {
  TempDir temp;
  TestApp app;
  make_small_mp4(temp / "whole.mp4");
  const OutputExpectation two_seconds{.video = true, .audio = true, .duration_s = 2.0};
  auto whole = verify_output(app.app(), temp / "whole.mp4", "/out/clip.mp4", two_seconds);
  EXPECT_TRUE(whole) << whole.error();

  // The end of the file (its index) was never written: what a full disk
  // leaves behind while ffmpeg still exits 0.
  const std::string bytes = read_file(temp / "whole.mp4");
  write_file(temp / "cut.mp4", bytes.substr(0, bytes.size() / 2));
  auto cut = verify_output(app.app(), temp / "cut.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Output file /out/clip.mp4 is not complete: ffprobe cannot read it"))
      << cut.error();

  auto too_short = verify_output(app.app(), temp / "whole.mp4", "/out/clip.mp4",
                                 OutputExpectation{.video = true, .audio = true, .duration_s = 8.0});
  ASSERT_FALSE(too_short);
  EXPECT_TRUE(too_short.error().starts_with("Output file /out/clip.mp4 is not complete: it lasts 2.0"))
      << too_short.error();

  // A playlist under the output's name is not read through to the file it names.
  write_file(temp / "list.mp4",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + (temp / "whole.mp4").string() + "\n#EXT-X-ENDLIST\n");
  auto playlist = verify_output(app.app(), temp / "list.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(playlist);
  EXPECT_NE(playlist.error().find("Format not on whitelist"), std::string::npos) << playlist.error();

  auto missing = verify_output(app.app(), temp / "missing.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Output file /out/clip.mp4 is not complete: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvel
