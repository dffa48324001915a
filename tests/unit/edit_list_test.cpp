/*
 * Tests detection of a hidden lead-in at the start of a video. It covers the probe arguments that
 * ask for the first video packet's flags, the parsing of that CSV listing, and has_hidden_lead_in
 * run end to end on files built with ffmpeg.
 */
#include "utils/edit_list.h"

#include <gtest/gtest.h>

#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

TEST(EditList, ProbeArgumentsListTheFirstVideoPacket) {
  // The probe reads one packet (%+#1) of the first video stream and accepts only the listed
  // container formats. The path gets a file: prefix, so a name starting with '-' is not taken for
  // an option.
  EXPECT_EQ(lead_in_probe_args("/v/-a.mp4"),
            (std::vector<std::string>{"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                      "-show_entries", "packet=flags", "-of", "csv", "-format_whitelist",
                                      "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska", "file:/v/-a.mp4"}));
}

// Only the first line that starts with "packet" counts, and a D in its flags field marks a
// lead-in. Other lines before it are skipped and a CRLF ending is accepted. A later packet does
// not matter, and an empty or flagless listing gives false.
TEST(EditList, OnlyADiscardedFirstPacketIsALeadIn) {
  const std::pair<const char*, bool> cases[] = {
      {"packet,KD\n", true},
      {"packet,_D\r\npacket,K_\n", true},
      {"packet,K_\n", false},
      {"packet,__\npacket,KD\n", false},
      {"", false},
      {"stream,x\npacket\n", false},
      {"junk,D\npacket,KD", true},
  };
  for (const auto& [listing, lead_in] : cases) EXPECT_EQ(lead_in_from_listing(listing), lead_in) << listing;
}

// A stream-copy trim keeps the frames from the keyframe before its cut and
// hides them; a plain file has none.
TEST(EditList, RealFiles) {
  // With -g 50 at 25 frames a second, the source has a keyframe every 2 s. A stream copy cut at
  // 2.5 s therefore starts from the 2 s keyframe.
  testing::TempDir temp;
  const auto whole = temp / "whole.mp4";
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "5", "-c:v", "libx264", "-preset",
                       "ultrafast", "-g", "50", "file:" + whole.string()});
  const auto trimmed = temp / "trimmed.mp4";
  testing::make_video({"-ss", "2.5", "-i", "file:" + whole.string(), "-c", "copy", "file:" + trimmed.string()});
  testing::TestApp app;
  EXPECT_FALSE(has_hidden_lead_in(app.app(), whole));
  EXPECT_TRUE(has_hidden_lead_in(app.app(), trimmed));
  // A file that cannot be probed reports no lead-in rather than an error.
  EXPECT_FALSE(has_hidden_lead_in(app.app(), temp / "missing.mp4"));
}

}  // namespace
}  // namespace torvel
