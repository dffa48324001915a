/*
 * Checks the extension helpers against one table of paths, requiring both extension functions to
 * agree, then checks that video membership is case-sensitive and that output formats are
 * lower-cased but never trimmed.
 */
#include "utils/video_types.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

// One row: the input path, its expected lowercase extension, and whether it counts as video and as
// a transport stream.
struct ExtensionCase {
  const char* path;
  const char* extension;
  bool video;
  bool transport_stream;
};

TEST(VideoTypes, ExtensionRuleAndSets) {
  // Trailing slashes and "." components are skipped before the extension is taken, a trailing ".."
  // gives none, a name that is only a dot plus letters gives none, and a non-ASCII byte gives
  // none.
  const ExtensionCase cases[] = {
      {"/v/clip.mp4", "mp4", true, false},
      {"/v/CLIP.MP4", "mp4", true, false},
      {"/v/a.TS", "ts", true, true},
      {"/v/a.M2TS", "m2ts", true, true},
      {"/v/a.mts", "mts", true, true},
      {"/v/a.mpeg", "mpeg", true, false},
      {"/v/clip.final.Mp4", "mp4", true, false},
      {"/v/clip.mp4.part", "part", false, false},
      {"/v/.mp4", "", false, false},
      {"/v/clip.", "", false, false},
      {"/v/clip", "", false, false},
      {"/v/a.mkv", "mkv", false, false},
      {"/v/a.webm", "webm", false, false},
      {"/v/..mp4", "mp4", true, false},
      {"/v/dir/clip.mov/", "mov", true, false},
      {"/v/clip.avi/.", "avi", true, false},
      {"/v/clip.mp4/..", "", false, false},
      {"/", "", false, false},
      {"", "", false, false},
      {"/v/a.m\xff", "", false, false},
      {"clip.mp4", "mp4", true, false},
      {"v//clip.mov//", "mov", true, false},
      {"/v/clip.mp4/./.", "mp4", true, false},
      {"/v/x.ts/../.", "", false, false},
      {"..", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lower_extension(c.path), c.extension);
    EXPECT_EQ(lower_extension_of_text(c.path), c.extension);
    // Membership is tested on the lowered extension, so "CLIP.MP4" counts as video.
    EXPECT_EQ(is_video_extension(lower_extension(c.path)), c.video);
    EXPECT_EQ(is_transport_stream(c.path), c.transport_stream);
  }
}

TEST(VideoTypes, VideoExtensionTestDoesNotLowerCase) {
  EXPECT_TRUE(is_video_extension("mp4"));
  EXPECT_FALSE(is_video_extension("MP4"));
  EXPECT_FALSE(is_video_extension(""));
  EXPECT_FALSE(is_video_extension(".mp4"));
}

TEST(VideoTypes, OutputFormats) {
  // Any surrounding space makes a format unsupported, and unsupported formats map to an empty
  // string.
  const std::pair<const char*, const char*> cases[] = {
      {"mp4", "mp4"}, {"MP4", "mp4"}, {"Avi", "avi"}, {"mov", "mov"}, {" mp4", ""}, {"mp4 ", ""}, {"m4v", ""}, {"", ""},
  };
  for (auto [format, expected] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EQ(normalized_output_format(format), expected);
  }
  EXPECT_EQ(unsupported_output_format_error(), "Unsupported output format");
}

}  // namespace
}  // namespace torvel
