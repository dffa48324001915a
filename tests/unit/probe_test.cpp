/*
 * Exercises probe_video, probe_args, require_video_stream and file_recording_time, either by
 * running the real ffprobe on small files made with ffmpeg or by running a scripted ffprobe from
 * FakeTools whose output each case sets. ProbeTest fixes the time zone before each test so offsets
 * and file times are predictable, and FakeProbeTest adds a tool directory and an input file on top
 * of that. Probe results are read from the returned VideoProbe, and unreadable ffprobe output is
 * expected to give a successful probe with defaults rather than an error.
 */
#include "utils/probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

class ProbeTest : public ::testing::Test {
 protected:
  // tzset makes the C library reread TZ; with Berlin on a date in early March, before summer time,
  // the expected UTC offset is 3600 s.
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  // The recording time the file itself gives, in whole seconds.
  std::int64_t file_seconds(const std::filesystem::path& path) {
    // Birth time is preferred and the last-write time is the fallback, the same order
    // file_recording_time uses, so tests compare against this for untagged files.
    auto meta = file_metadata(path);
    EXPECT_TRUE(meta);
    return meta->created ? meta->created->seconds : meta->modified.seconds;
  }
  testing::TempDir temp;
};

// The fixed ones, the demuxers a video may be read by, and the file path.
TEST_F(ProbeTest, ArgumentsAreTheFixedOnesWithAFilePath) {
  // The leading "file:" keeps a name such as "-x.mp4" from being read as an option or a protocol,
  // and the whitelist limits which demuxers may open the input; the path is always the last
  // argument.
  EXPECT_EQ(
      probe_args("/v/-x.mp4"),
      (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_entries",
                                "format=duration,start_time,format_name:format_tags=creation_time,"
                                "timecode:stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                                "start_time,duration:stream_tags=timecode:"
                                "stream_side_data=rotation",
                                "-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska", "file:/v/-x.mp4"}));
}

TEST_F(ProbeTest, RealVideoWithACreationTimeTag) {
  const auto video = temp / "tagged.mp4";
  // 2024-03-05T14:07:12Z is 19787 days after 1970, i.e. 1709596800 + 50400 + 420 + 12 =
  // 1709647632; the .25 s fraction is lost by the container.
  testing::make_small_mp4(video, {"-metadata", "creation_time=2024-03-05T14:07:12.250000Z"});
  testing::TestApp app;
  auto probe = probe_video(app.app(), video);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NEAR(probe->duration_s, 2.0, 0.1);
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  EXPECT_EQ(probe->creation_time.unix_seconds, 1709647632);
  EXPECT_EQ(probe->creation_time.nanoseconds, 0u);  // MP4 keeps whole seconds
  EXPECT_EQ(probe->creation_time.utc_offset_seconds, 3600);
}

TEST_F(ProbeTest, RealVideoWithoutATagTakesTheFileTime) {
  const auto video = temp / "plain.mp4";
  testing::make_small_mp4(video);
  testing::TestApp app;
  auto probe = probe_video(app.app(), video);
  ASSERT_TRUE(probe) << probe.error();
  // With no creation tag the file's own birth or write second is used.
  EXPECT_EQ(probe->creation_time.unix_seconds, file_seconds(video));
  EXPECT_EQ(probe->creation_time.nanoseconds, 0u);
}

TEST_F(ProbeTest, AudioOnlyFileHasNoVideoCodec) {
  const auto audio = temp / "sound.mp4";
  // A sine source alone gives a file with audio but no video stream; the probe still succeeds, and
  // refusal is left to require_video_stream.
  testing::make_video({"-f", "lavfi", "-i", "sine", "-t", "1", "-c:a", "aac", "file:" + audio.string()});
  testing::TestApp app;
  auto probe = probe_video(app.app(), audio);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, std::nullopt);
  EXPECT_EQ(probe->audio_codec, "aac");
}

TEST_F(ProbeTest, NamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
  testing::make_small_mp4(temp / "-x:y.mp4");
  testing::TestApp app;
  const auto cwd = std::filesystem::current_path();
  // The relative name has to resolve against temp, and the old directory is restored before any
  // ASSERT so a failure cannot leave later tests in the wrong directory.
  std::filesystem::current_path(temp.path());
  auto probe = probe_video(app.app(), "-x:y.mp4");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "h264");
}

TEST_F(ProbeTest, MissingFileFailsWithFfprobesMessage) {
  testing::TestApp app;
  // The failure text is the fixed prefix followed by what ffprobe wrote to standard error.
  auto probe = probe_video(app.app(), temp / "missing.mp4");
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().starts_with("ffprobe failed: ")) << probe.error();
  EXPECT_NE(probe.error().find("No such file or directory"), std::string::npos) << probe.error();
}

TEST_F(ProbeTest, InvalidUnicodePathIsRefused) {
  testing::TestApp app;
  // The 0xFF byte is not valid UTF-8; the error carries no "ffprobe failed" prefix.
  auto probe = probe_video(app.app(), temp / "bad\xFF.mp4");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "Invalid input path");
}

class FakeProbeTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    // The input must exist so file_seconds can read its times when the scripted output gives no
    // tag.
    testing::write_file(video, "not really a video");
  }
  testing::FakeTools tools{temp / "tools"};
  // Members are built in declaration order, so tools must stay above app for tools.dir() to be
  // ready; the app then finds the scripted ffprobe there.
  testing::TestApp app{tools.dir()};
  std::filesystem::path video = temp / "in.mp4";
};

TEST_F(FakeProbeTest, NonZeroExitFailsWithTheWholeStandardError) {
  tools.script("ffprobe", "exit 1\n");
  // A non-zero exit with nothing on standard error still fails, with an empty message after the
  // prefix.
  EXPECT_EQ(probe_video(app.app(), video).error(), "ffprobe failed: ");
  tools.script("ffprobe", "stderr-raw  first\\nsecond \\xFF\\n\nexit 2\n");
  // Standard error is kept whole, leading space and trailing newline included, and the invalid
  // 0xFF byte comes back as the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(probe_video(app.app(), video).error(), "ffprobe failed:  first\nsecond \xEF\xBF\xBD\n");
  tools.script("ffprobe", "stdout {}\nexit 255\n");
  // Output on stdout is ignored once the exit code is non-zero.
  EXPECT_EQ(probe_video(app.app(), video).error(), "ffprobe failed: ");
}

TEST_F(FakeProbeTest, MissingToolFailsWithTheFacilityText) {
  std::filesystem::remove(tools.dir() / "ffprobe");
  auto probe = probe_video(app.app(), video);
  ASSERT_FALSE(probe);
  // A tool that cannot be found fails with the tool lookup's text, not with the ffprobe failure
  // prefix.
  EXPECT_TRUE(probe.error().starts_with("failed to find tool `ffprobe`")) << probe.error();
}

// Cases show: the first stream of a type that names a codec is taken, whitespace around the
// document or the duration text is accepted, "-3e1" gives -30, "N/A" or null gives 0, a creation
// tag with extra space, without seconds, or with another key case is ignored, and among duplicated
// creation_time keys the valid one is used.
TEST_F(FakeProbeTest, TableOfOutputs) {
  struct Case {
    std::string stdout_text;
    double duration;
    std::optional<std::string> video, audio;
    std::optional<std::int64_t> tag_seconds;  // else the file's time
  };
  // The first video entry has no codec_name, so h264 from the second is expected; of the two audio
  // entries only the first, aac, is expected.
  const std::string streams = R"("streams":[{"codec_type":"video"},{"codec_type":"video","codec_name":"h264"},)"
                              R"({"codec_type":"audio","codec_name":"aac"},{"codec_type":"audio","codec_name":"mp3"}])";
  // Duplicate keys the probe does not ask for are tolerated, but a duplicated or wrongly typed
  // listed key, a byte-order mark, trailing text, truncation, a top-level array or empty output
  // each leaves every field at its default.
  const std::vector<Case> cases = {
      {R"({"format":{"duration":"12.5","tags":{"creation_time":"2024-03-05T14:07:12Z"}},)" + streams + "}", 12.5,
       "h264", "aac", 1709647632},
      {R"( {"format":{"duration":" 12.5 "}} )", 12.5, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":"-3e1"}})", -30, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":"N/A"}})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":null,"tags":null},"streams":null})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"tags":{"creation_time":" 2024-03-05T14:07:12Z"}}})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"tags":{"creation_time":"2024-03-05 14:07"}}})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"tags":{"creation_time":"bad","creation_time":"2024-03-05T14:07:12Z"}}})", 0, std::nullopt,
       std::nullopt, 1709647632},
      {R"({"format":{"tags":{"Creation_Time":"2024-03-05T14:07:12Z"}}})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"filename":"a","filename":"b","duration":"1"}})", 1, std::nullopt, std::nullopt, std::nullopt},
      // Unreadable documents: everything is lost, the file gives the time.
      {R"({"format":{"duration":12.5},)" + streams + "}", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":"1","duration":"2"},)" + streams + "}", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","codec_name":"x"}]})", 0, std::nullopt, std::nullopt,
       std::nullopt},
      {R"({"format":{"tags":{"creation_time":5}},)" + streams + "}", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"streams":[null]})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"streams":{}})", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":"1"}} x)", 0, std::nullopt, std::nullopt, std::nullopt},
      {R"({"format":{"duration":"1"})", 0, std::nullopt, std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"format\":{\"duration\":\"1\"}}", 0, std::nullopt, std::nullopt, std::nullopt},
      {"[]", 0, std::nullopt, std::nullopt, std::nullopt},
      {"", 0, std::nullopt, std::nullopt, std::nullopt},
      {"plain text", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_text);
    // The fake tool's stdout-raw line decodes backslash escapes, as standard error does above, so
    // each backslash is doubled to reach the probe as written.
    std::string escaped;
    for (char ch : c.stdout_text) {
      if (ch == '\\')
        escaped += "\\\\";
      else
        escaped += ch;
    }
    tools.script("ffprobe", "stdout-raw " + escaped + "\n");
    auto probe = probe_video(app.app(), video);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_DOUBLE_EQ(probe->duration_s, c.duration);
    EXPECT_EQ(probe->video_codec, c.video);
    EXPECT_EQ(probe->audio_codec, c.audio);
    // Cases without a tag expect the file's own second, as file_seconds reads it.
    EXPECT_EQ(probe->creation_time.unix_seconds, c.tag_seconds.value_or(file_seconds(video)));
  }
}

// What the jobs' decisions look at beyond the codecs: the first video
// stream's size and turn, a timecode anywhere, the creation tag as read, and
// whether a listing of streams holds no video.
TEST_F(FakeProbeTest, StreamDetails) {
  // Width, height and turn come from the first video stream, and a timecode may sit in format
  // tags, a video stream's tags or another stream's tags.
  struct Case {
    std::string stdout_text;
    int width, height, rotation;
    bool timecode, no_video;
    std::optional<std::int64_t> tag_seconds;
    std::optional<std::string> video;
  };
  // In the first case the first rotation found, -90, is kept and brought into 0 to 359 as 270; the
  // later 180 and the second video stream's 90 and 640x480 are not used.
  const std::vector<Case> cases = {
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac"},{"codec_type":"video","codec_name":"h264",)"
       R"("width":321,"height":241,"side_data_list":[{"side_data_type":"x"},{"rotation":-90},{"rotation":180}]},)"
       R"({"codec_type":"video","width":640,"height":480,"side_data_list":[{"rotation":90}]}]})",
       321, 241, 270, false, false, std::nullopt, "h264"},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[{"rotation":90}]}]})", 0, 0, 90,
       false, false, std::nullopt, "h264"},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[{"rotation":-180}]}]})", 0, 0, 180,
       false, false, std::nullopt, "h264"},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","tags":{"timecode":"01:00:00:00"}}]})", 0, 0, 0, true,
       false, std::nullopt, "h264"},
      {R"({"format":{"tags":{"timecode":"01:00:00:00"}},"streams":[{"codec_type":"video","codec_name":"h264"}]})", 0, 0,
       0, true, false, std::nullopt, "h264"},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"data","tags":{"timecode":"0"}}]})", 0,
       0, 0, true, false, std::nullopt, "h264"},
      {R"({"format":{"tags":{"creation_time":"2024-03-05T15:07:12.5+01:00"}},"streams":[{"codec_type":"audio",)"
       R"("codec_name":"aac"},{"codec_type":"data"}]})",
       0, 0, 0, false, true, 1709647632, std::nullopt},
      // Nothing listed says nothing about the streams.
      {R"({"format":{"duration":"1"}})", 0, 0, 0, false, false, std::nullopt, std::nullopt},
      {R"({"streams":[]})", 0, 0, 0, false, false, std::nullopt, std::nullopt},
      {"plain text", 0, 0, 0, false, false, std::nullopt, std::nullopt},
      // Unreadable documents, as any other of a listed key's wrong type.
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":"321"}]})", 0, 0, 0, false, false, std::nullopt,
       std::nullopt},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":{}}]})", 0, 0, 0, false, false,
       std::nullopt, std::nullopt},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[{"rotation":"90"}]}]})", 0, 0, 0,
       false, false, std::nullopt, std::nullopt},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","tags":{"timecode":1}}]})", 0, 0, 0, false, false,
       std::nullopt, std::nullopt},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":2,"width":4}]})", 0, 0, 0, false, false,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_text);
    tools.script("ffprobe", "stdout-raw " + c.stdout_text + "\n");
    auto probe = probe_video(app.app(), video);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->video_codec, c.video);
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_EQ(probe->rotation_deg, c.rotation);
    EXPECT_EQ(probe->has_timecode, c.timecode);
    EXPECT_EQ(probe->no_video_stream, c.no_video);
    // require_video_stream succeeds exactly when no_video_stream is false, so an absent or empty
    // streams list is not refused here.
    EXPECT_EQ(require_video_stream(*probe, video).has_value(), !c.no_video);
    ASSERT_EQ(probe->creation_tag.has_value(), c.tag_seconds.has_value());
    if (c.tag_seconds) {
      EXPECT_EQ(probe->creation_tag->unix_seconds, *c.tag_seconds);
      // Only the tagged case reaches here, and its half second is kept in creation_tag.
      EXPECT_EQ(probe->creation_tag->nanoseconds, 500000000u);
    }
  }
}

// An MPEG source whose container gives no length, or only a guess, is
// measured by its content; the end of the first audio stream's sound counts
// from the file's first timestamp.
TEST_F(FakeProbeTest, UnsureLengthsAndTheEndOfTheSound) {
  // Per the cases, for format mpeg a positive duration is trusted while a missing or zero one is
  // unsure, mpegvideo's 0.04 s is still unsure, and mpegts and mov never are.
  const struct {
    std::string stdout_text;
    bool unsure;
    std::optional<double> sound_end;
  } cases[] = {
      {R"({"format":{"format_name":"mpeg","duration":"3.0"}})", false, std::nullopt},
      {R"({"format":{"format_name":"mpeg"}})", true, std::nullopt},
      {R"({"format":{"format_name":"mpeg","duration":"0.000000"}})", true, std::nullopt},
      {R"({"format":{"format_name":"mpegvideo","duration":"0.04"}})", true, std::nullopt},
      {R"({"format":{"format_name":"mpegts"}})", false, std::nullopt},
      {R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2"}})", false, std::nullopt},
      {R"({"format":{"start_time":"0.5","duration":"10"},"streams":[{"codec_type":"video","codec_name":"h264",)"
       R"("start_time":"0.5","duration":"10"},{"codec_type":"audio","codec_name":"aac","start_time":"0.52",)"
       R"("duration":"3.98"},{"codec_type":"audio","codec_name":"mp3","start_time":"0","duration":"10"}]})",
       false, 4.0},
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac","start_time":"0","duration":"6.25"}]})", false, 6.25},
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac","start_time":"N/A","duration":"6"}]})", false,
       std::nullopt},
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac","start_time":"0","duration":"0"}]})", false,
       std::nullopt},
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac","duration":"6"}]})", false, std::nullopt},
      // A listed key of the wrong type makes the document unreadable.
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac","start_time":0,"duration":"6"}]})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_text);
    tools.script("ffprobe", "stdout-raw " + c.stdout_text + "\n");
    auto probe = probe_video(app.app(), video);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->length_unsure, c.unsure);
    ASSERT_EQ(probe->sound_end_s.has_value(), c.sound_end.has_value());
    if (c.sound_end) {
      // The end is a sum and a difference of parsed decimals, so it is compared with a tolerance
      // rather than exactly.
      EXPECT_NEAR(*probe->sound_end_s, *c.sound_end, 1e-9);
    }
  }
}

// A bare MPEG-2 video stream named .mpg is read, its length unsure.
TEST_F(ProbeTest, RawMpegVideoIsReadWithAnUnsureLength) {
  const auto video = temp / "raw.mpg";
  // An elementary MPEG-2 stream has no container index, and ffprobe reads it with the mpegvideo
  // demuxer named in the whitelist.
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25", "-t", "1", "-c:v", "mpeg2video", "-f",
                       "mpeg2video", "file:" + video.string()});
  testing::TestApp app;
  auto probe = probe_video(app.app(), video);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "mpeg2video");
  EXPECT_TRUE(probe->length_unsure);
}

TEST_F(ProbeTest, AudioOnlyFileIsRefusedByName) {
  const auto audio = temp / "sound track.mp4";
  testing::make_video({"-f", "lavfi", "-i", "sine", "-t", "1", "-c:a", "aac", "file:" + audio.string()});
  testing::TestApp app;
  auto probe = probe_video(app.app(), audio);
  ASSERT_TRUE(probe) << probe.error();
  // The message names the file by its last path component, space kept, not by its full path.
  EXPECT_EQ(require_video_stream(*probe, audio).error(), "No video stream in sound track.mp4");
}

TEST_F(ProbeTest, RealVideoWithATurnATimecodeAndAnOddSize) {
  const auto plain = temp / "plain.mov";
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=321x241:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                       "ultrafast", "-timecode", "01:00:00:00", "file:" + plain.string()});
  const auto turned = temp / "turned.mov";
  // The stream is copied, not re-encoded, so size and timecode stay as made and only the rotate
  // metadata is added.
  testing::make_video(
      {"-i", "file:" + plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", "file:" + turned.string()});
  testing::TestApp app;
  auto probe = probe_video(app.app(), turned);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->width, 321);
  EXPECT_EQ(probe->height, 241);
  // Taking the turn modulo 180 accepts either 90 or 270.
  EXPECT_EQ(probe->rotation_deg % 180, 90);
  EXPECT_TRUE(probe->has_timecode);
  EXPECT_FALSE(probe->no_video_stream);
  // Nothing set a creation tag on either file, so none is expected.
  EXPECT_FALSE(probe->creation_tag);
}

TEST_F(FakeProbeTest, NonFiniteDurationsPassThrough) {
  tools.script("ffprobe", R"(stdout {"format":{"duration":"inf"}})"
                          "\n");
  // "inf" and "NaN" are passed on as parsed, unlike "N/A", which becomes 0.
  EXPECT_TRUE(std::isinf(probe_video(app.app(), video)->duration_s));
  tools.script("ffprobe", R"(stdout {"format":{"duration":"NaN"}})"
                          "\n");
  EXPECT_TRUE(std::isnan(probe_video(app.app(), video)->duration_s));
}

// Only where the container counts the duration from zero is a late first
// frame inside it.
TEST_F(FakeProbeTest, LateStartOfContainersThatCountFromZero) {
  // As the cases show, the container's start time counts as a late start only for mov and
  // matroska, only when it is positive and below the duration; a start of 9.976 against a 4 s
  // duration is taken as measured from the first frame.
  struct Case {
    const char* format;
    double late_start_s;
  };
  const Case cases[] = {
      {R"("duration":"14.000000","start_time":"9.976009","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 9.976009},
      {R"("duration":"14.000000","start_time":"9.977000","format_name":"matroska,webm")", 9.977},
      {R"("duration":"14.000000","start_time":"0.000000","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 0},
      {R"("duration":"14.000000","start_time":"-0.021333","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 0},
      // Measured from the first frame: the duration is what it holds.
      {R"("duration":"4.023222","start_time":"11.376778","format_name":"mpegts")", 0},
      {R"("duration":"4.067000","start_time":"9.977000","format_name":"flv")", 0},
      {R"("duration":"4.000000","start_time":"9.976009","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 0},
      {R"("duration":"14.000000","start_time":"N/A","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 0},
      {R"("duration":"14.000000","format_name":"mov,mp4,m4a,3gp,3g2,mj2")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Each case supplies only the fields inside the format object.
    tools.script("ffprobe", std::string("stdout {\"format\":{") + c.format + "}}\n");
    const auto probe = probe_video(app.app(), video);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_DOUBLE_EQ(probe->late_start_s, c.late_start_s);
  }
}

// A phone or editor file whose first frame comes 10 s into its MP4 timeline.
TEST_F(ProbeTest, RealVideoWithALateFirstFrame) {
  const auto video = temp / "late.mp4";
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "3", "-c:v", "libx264", "-preset",
                       "ultrafast", "-output_ts_offset", "10", "file:" + video.string()});
  testing::TestApp app;
  const auto probe = probe_video(app.app(), video);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NEAR(probe->duration_s, 13.0, 0.1);
  EXPECT_NEAR(probe->late_start_s, 10.0, 0.1);
}

// TZ is set to UTC here because this test has no fixture to set a zone.
TEST(FileRecordingTime, BirthTimeElseLastWriteWholeSecondsNeverBefore1970) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  FileMetadata meta;
  meta.modified = {1700000000, 900};
  meta.created = FileTime{1600000000, 999999999};
  auto birth = file_recording_time(meta);
  ASSERT_TRUE(birth);
  EXPECT_EQ(birth->unix_seconds, 1600000000);
  // The birth time wins over the later write time and its nanoseconds are dropped.
  EXPECT_EQ(birth->nanoseconds, 0u);

  meta.created.reset();
  EXPECT_EQ(file_recording_time(meta)->unix_seconds, 1700000000);

  // -1 s plus half a second is still before 1970, so it is refused.
  meta.modified = {-1, 500000000};
  EXPECT_EQ(file_recording_time(meta).error(), "Failed to determine creation time");
  // A birth time before 1970 is refused even though the write time is valid; the write time is not
  // tried then.
  meta.created = FileTime{-86400, 0};
  meta.modified = {1700000000, 0};
  EXPECT_EQ(file_recording_time(meta).error(), "Failed to determine creation time");
  meta.created = FileTime{0, 0};
  // Exactly 1970, zero seconds, is accepted.
  EXPECT_EQ(file_recording_time(meta)->unix_seconds, 0);
}

// Every accepted extension, made by ffmpeg's own muxer for it, is read; a
// text playlist that names another local file is not, whatever its name.
TEST_F(ProbeTest, EveryAcceptedContainerIsReadAndAPlaylistIsNot) {
  testing::TestApp app;
  const struct {
    const char* name;
    std::vector<std::string> muxer;
  } samples[] = {{"a.ts", {}},
                 {"a.mp4", {}},
                 {"a.mov", {}},
                 {"a.avi", {}},
                 {"a.mts", {"-f", "mpegts"}},
                 {"a.mpg", {}},
                 {"a.flv", {}},
                 {"a.m2ts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
                 {"a.mpeg", {}},
                 {"intermediate.mkv", {}}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1"};
    args.insert(args.end(), sample.muxer.begin(), sample.muxer.end());
    args.push_back("file:" + (temp / sample.name).string());
    testing::make_video(args);
    auto probe = probe_video(app.app(), temp / sample.name);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_TRUE(probe->video_codec);
    EXPECT_GT(probe->duration_s, 0.5);
  }
  // An HLS playlist under an .mp4 name names a local file; its demuxer is not on the whitelist, so
  // ffprobe refuses it instead of reading a.mp4.
  testing::write_file(temp / "holiday.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                                                (temp / "a.mp4").string() + "\n#EXT-X-ENDLIST\n");
  auto playlist = probe_video(app.app(), temp / "holiday.mp4");
  ASSERT_FALSE(playlist) << "the playlist was read as a video of " << playlist->duration_s << " s";
  EXPECT_NE(playlist.error().find("Format not on whitelist"), std::string::npos) << playlist.error();
}

}  // namespace
}  // namespace torvel
