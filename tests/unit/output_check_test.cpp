// Reading a written output back before anyone may rely on it.
#include "utils/output_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::make_small_mp4;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(OutputCheck, ToleranceIsTheLargerOfOneSecondAndTwoPercent) {
  EXPECT_DOUBLE_EQ(duration_tolerance_s(8.0), 1.0);
  EXPECT_DOUBLE_EQ(duration_tolerance_s(50.0), 1.0);
  EXPECT_DOUBLE_EQ(duration_tolerance_s(600.0), 12.0);
}

TEST(OutputCheck, ListingsAgainstWhatThePassWrote) {
  const OutputExpectation av{.video = true, .audio = true, .duration_s = 8.0};
  struct Case {
    ContainerListing listing;
    OutputExpectation expected;
    const char* error;  // nullptr: accepted
  };
  const std::vector<std::string> both = {"video", "audio"};
  const Case cases[] = {
      {{both, 8.0}, av, nullptr},
      {{both, 7.1}, av, nullptr},
      {{both, 8.9}, av, nullptr},
      {{both, 6.9}, av, "Output file /d/h.mp4 is not complete: it lasts 6.900 s instead of 8.000 s"},
      {{both, 9.1}, av, "Output file /d/h.mp4 is not complete: it lasts 9.100 s instead of 8.000 s"},
      // A stream copy may begin at the keyframe before the asked start.
      {{{"video"}, 11.5}, {.video = true, .audio = false, .duration_s = 8.0, .lead_in_s = 3.0}, nullptr},
      {{{"video"}, 6.5},
       {.video = true, .audio = false, .duration_s = 8.0, .lead_in_s = 3.0},
       "Output file /d/h.mp4 is not complete: it lasts 6.500 s instead of 8.000 s"},
      // A copy of a source whose first frame comes 5 s into its 8 s starts
      // at that frame; a longer one still is whole.
      {{both, 3.0}, {.video = true, .audio = true, .duration_s = 8.0, .late_start_s = 5.0}, nullptr},
      {{both, 8.0}, {.video = true, .audio = true, .duration_s = 8.0, .late_start_s = 5.0}, nullptr},
      {{both, 1.9},
       {.video = true, .audio = true, .duration_s = 8.0, .late_start_s = 5.0},
       "Output file /d/h.mp4 is not complete: it lasts 1.900 s instead of 8.000 s"},
      {{both, 9.1},
       {.video = true, .audio = true, .duration_s = 8.0, .late_start_s = 5.0},
       "Output file /d/h.mp4 is not complete: it lasts 9.100 s instead of 8.000 s"},
      {{{}, 8.0}, av, "Output file /d/h.mp4 is not complete: it holds no stream"},
      {{{"audio"}, 8.0}, av, "Output file /d/h.mp4 is not complete: it has no video stream"},
      {{{"video", "data"}, 8.0}, av, "Output file /d/h.mp4 is not complete: it has no audio stream"},
      {{both, std::nullopt}, av, "Output file /d/h.mp4 is not complete: it has no duration"},
      {{both, INFINITY}, av, "Output file /d/h.mp4 is not complete: it has no duration"},
      // Nothing to compare with: a source of unknown length.
      {{{"video"}, std::nullopt}, {.video = true, .audio = false, .duration_s = 0.0}, nullptr},
      {{{"video"}, std::nullopt}, {.video = true, .audio = false, .duration_s = NAN}, nullptr},
  };
  for (const Case& c : cases) {
    auto checked = check_output_listing(c.listing, c.expected, "/d/h.mp4");
    const std::string shown = std::to_string(c.listing.stream_types.size()) + " streams, " +
                              (c.listing.duration_s ? std::to_string(*c.listing.duration_s) : "no duration");
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << shown << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << shown;
      EXPECT_EQ(checked.error(), c.error) << shown;
    }
  }
}

// What a stream copy's first picture must be, and which failures may be
// mended by making the output again.
TEST(OutputCheck, FaultsOfAStreamCopy) {
  const OutputExpectation copy{.video = true, .audio = false, .duration_s = 2.0, .first_picture_slack_s = 0.25};
  const OutputExpectation reencode{.video = true, .audio = false, .duration_s = 2.0};
  struct Case {
    ContainerListing listing;
    OutputExpectation expected;
    std::optional<OutputFault> fault;  // nothing: accepted
    const char* reason;
  };
  const std::vector<std::string> video = {"video"};
  const Case cases[] = {
      {{video, 2.0, 0.0, std::nullopt, 0.0}, copy, std::nullopt, ""},
      {{video, 2.0, 0.2, std::nullopt, 0.2}, copy, std::nullopt, ""},
      {{video, 2.0, 0.5, std::nullopt, 0.0}, copy, OutputFault::Picture, "its picture starts 0.500 s late"},
      {{video, 2.0, 0.0, std::nullopt, 0.8}, copy, OutputFault::Picture, "its first 0.800 s of picture do not decode"},
      {{video, 2.0, 0.0, "its first picture is damaged", 0.0},
       copy,
       OutputFault::Picture,
       "its first picture is damaged"},
      // A re-encode is not asked about its first picture.
      {{video, 2.0, 0.5, "its first picture is damaged", 0.8}, reencode, std::nullopt, ""},
      {{video, std::nullopt}, copy, OutputFault::Length, "it has no duration"},
      {{video, 3.5}, copy, OutputFault::Length, "it lasts 3.500 s instead of 2.000 s"},
      {{{"audio"}, 2.0}, copy, OutputFault::Streams, "it has no video stream"},
      {{{}, 2.0}, copy, OutputFault::Streams, "it holds no stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto checked = inspect_output_listing(c.listing, c.expected, "/d/c.mp4");
    if (!c.fault) {
      EXPECT_TRUE(checked) << checked.error().text;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().fault, *c.fault);
    EXPECT_EQ(checked.error().text, std::string("Output file /d/c.mp4 is not complete: ") + c.reason);
  }
}

// The first picture of real copies, decoded in the program: one that starts
// at a true keyframe, one an index sent to a P-frame (ffmpeg's copy drops the
// frames up to the true keyframe: the picture comes late), and one that
// keeps those frames (nothing can show them).
TEST(OutputCheck, DecodesTheFirstPictureOfACopy) {
  TempDir temp;
  testing::make_false_sync_mp4(temp / "false.mp4");
  const auto copy = [&](const fs::path& from, const char* name, std::vector<std::string> more) {
    std::vector<std::string> args = {"-ss", "1.5", "-i", "file:" + from.string(), "-t", "2", "-an", "-c", "copy"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("file:" + (temp / name).string());
    testing::make_video(args);
    return temp / name;
  };
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "4", "-c:v", "libx264", "-g", "50",
                       "-pix_fmt", "yuv420p", "file:" + (temp / "true.mp4").string()});
  const OutputExpectation expected{.video = true, .audio = false, .duration_s = 2.0, .first_picture_slack_s = 0.25};
  auto good = inspect_output(copy(temp / "true.mp4", "good.mp4", {}), "/o/c.mp4", expected);
  EXPECT_TRUE(good) << good.error().text;

  auto late = inspect_output(copy(temp / "false.mp4", "late.mp4", {}), "/o/c.mp4", expected);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().fault, OutputFault::Picture);
  EXPECT_EQ(late.error().text, "Output file /o/c.mp4 is not complete: its picture starts 0.500 s late");

  auto broken = inspect_output(copy(temp / "false.mp4", "broken.mp4", {"-copyinkf"}), "/o/c.mp4", expected);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().fault, OutputFault::Picture);
  EXPECT_EQ(broken.error().text, "Output file /o/c.mp4 is not complete: its first 0.800 s of picture do not decode");
}

TEST(OutputCheck, ReadsARealFileBackInTheProgram) {
  TempDir temp;
  make_small_mp4(temp / "whole.mp4");
  const OutputExpectation two_seconds{.video = true, .audio = true, .duration_s = 2.0};
  auto whole = verify_output(temp / "whole.mp4", "/out/clip.mp4", two_seconds);
  EXPECT_TRUE(whole) << whole.error();

  // The end of the file (its index) was never written: what a full disk
  // leaves behind while ffmpeg still exits 0.
  const std::string bytes = read_file(temp / "whole.mp4");
  write_file(temp / "cut.mp4", bytes.substr(0, bytes.size() / 2));
  auto cut = verify_output(temp / "cut.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Output file /out/clip.mp4 is not complete: ffprobe cannot read it"))
      << cut.error();

  auto too_short = verify_output(temp / "whole.mp4", "/out/clip.mp4",
                                 OutputExpectation{.video = true, .audio = true, .duration_s = 8.0});
  ASSERT_FALSE(too_short);
  EXPECT_TRUE(too_short.error().starts_with("Output file /out/clip.mp4 is not complete: it lasts 2.0"))
      << too_short.error();

  // A playlist under the output's name is not read through to the file it names.
  write_file(temp / "list.mp4",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + (temp / "whole.mp4").string() + "\n#EXT-X-ENDLIST\n");
  auto playlist = verify_output(temp / "list.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(playlist);
  EXPECT_NE(playlist.error().find("Format not on whitelist"), std::string::npos) << playlist.error();

  // Not a video at all, under a video's name.
  write_file(temp / "text.mp4", "not a video\n");
  auto text = verify_output(temp / "text.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Output file /out/clip.mp4 is not complete: ffprobe cannot read it (["))
      << text.error();
  EXPECT_TRUE(
      text.error().ends_with("\nfile:" + (temp / "text.mp4").string() + ": Invalid data found when processing input)"))
      << text.error();

  auto missing = verify_output(temp / "missing.mp4", "/out/clip.mp4", two_seconds);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Output file /out/clip.mp4 is not complete: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvel
