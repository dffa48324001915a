/*
 * End-to-end tests of the cut_moments command driven through IpcClient. Each test makes source
 * videos, sends a config built by cut_args and moment, then checks four things: the reply, the
 * progress and finish events, the names left in the destination folder, and what probing the clips
 * reads back. The first group runs the real tools. The second group scripts fake ffprobe and
 * ffmpeg through FakeTools, so that counts of runs, failing passes and cancels can be forced.
 * expect_done and expect_failed hold the event rules that each job in these tests must keep.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cut_fixtures.h"
#include "fake_tool/fake_tools.h"
#include "long_names.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

using ::testing::HasSubstr;

// The events of one job end with its last progress event and its finish event.
void expect_done(IpcClient& ipc, const Json& reply, bool cancelled) {
  // The reply's ok value is the job id, which the progress and finish payloads must repeat.
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const std::string job_id = reply["ok"];
  EXPECT_THAT(job_id, ::testing::StartsWith("convert-"));
  const auto progress = ipc.events_named("cut_moments:progress");
  ASSERT_FALSE(progress.empty());
  // The last progress payload must equal this object exactly, so an extra key fails the check; the
  // cancelled key is present only for a cancelled job.
  Json last = {{"done", true}, {"job_id", job_id}, {"percentage", 100.0}};
  if (cancelled) last["cancelled"] = true;
  EXPECT_EQ(progress.back()["payload"], last);
  // Every progress event, the final one included, must carry a numeric percentage from 0 to 100.
  for (const auto& event : progress) {
    const Json& p = event["payload"]["percentage"];
    ASSERT_TRUE(p.is_number()) << event.dump();
    EXPECT_GE(p.get<double>(), 0.0);
    EXPECT_LE(p.get<double>(), 100.0);
  }
  const auto finish = ipc.events_named("cut_moments:finish");
  // Exactly one finish event. Its ok and cancelled flags are opposites here, and a cancelled job
  // carries no error field either.
  ASSERT_EQ(finish.size(), 1u);
  const Json& f = finish[0]["payload"];
  EXPECT_EQ(f["ok"], !cancelled);
  EXPECT_EQ(f["cancelled"], cancelled);
  EXPECT_EQ(f["job_id"], job_id);
  EXPECT_FALSE(f.contains("error"));
}

// A failed job's reply text must equal the finish event's error field. Progress events are not
// checked here, because some failures come after clips were cut.
void expect_failed(IpcClient& ipc, const Json& reply, const std::string& text) {
  ASSERT_EQ(reply.value("err", ""), text) << reply.dump();
  const auto finish = ipc.events_named("cut_moments:finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0]["payload"]["ok"], false);
  EXPECT_EQ(finish[0]["payload"]["cancelled"], false);
  EXPECT_EQ(finish[0]["payload"]["error"], text);
}

// codecs are the ffmpeg arguments handed to make_source; codecs[1] is the video encoder. h264_aac
// marks sources the test expects copied into every format.
struct Source {
  const char* file;
  std::vector<std::string> codecs;
  bool h264_aac;
};

// Every source kind into one format: stream copies where the codecs allow,
// re-encodes elsewhere. The 0.5 s windows are shorter than the keyframe
// interval, so a copy that lost its leading keyframe would have no video.
class CutIntoFormat : public ::testing::TestWithParam<std::string> {};

TEST_P(CutIntoFormat, EverySourceKindGivesAClipWithVideo) {
  const std::string format = GetParam();
  TempDir dir;
  const std::vector<Source> sources = {
      {"a.mp4", kH264Aac, true},
      {"b.mov", kH264Aac, true},
      {"c.ts", kH264Aac, true},
      {"d.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}, false},
      {"e.mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, false},
  };
  std::vector<Json> moments;
  for (const auto& s : sources) {
    make_source(dir / s.file, s.codecs);
    // Moment at 1.5 s with 0.2 before and 0.3 after: window 1.3 to 1.8 s, 0.5 s long. The moment
    // name is the source file name, so each clip's name tells its source.
    moments.push_back(moment(dir / s.file, 1.5, 0.2, 0.3, s.file));
  }
  IpcClient ipc;
  const Json reply = ipc.request("cut_moments", cut_args("{moment_name}", format, dir / "out", moments));
  expect_done(ipc, reply, false);
  EXPECT_EQ(ipc.finish(), 0);

  std::vector<std::string> expected_names;
  // The clip is named by the moment name plus the format, for example "d.ts" into "mov" gives
  // "d.ts.mov".
  for (const auto& s : sources) expected_names.push_back(std::string(s.file) + "." + format);
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(folder_names(dir / "out"), expected_names);  // no *.part left

  for (const auto& s : sources) {
    SCOPED_TRACE(s.file);
    // For example, "c.ts" gives "ts", with the dot dropped by substr(1).
    const std::string ext = std::filesystem::path(s.file).extension().string().substr(1);
    // A copy is expected when the container already matches, or when the source is H.264 with AAC.
    // For example, d.ts into mp4 is re-encoded, while c.ts into avi is copied.
    const bool copy = ext == format || s.h264_aac;
    const ProbedClip clip = probe_clip(dir / "out" / (std::string(s.file) + "." + format));
    const auto video = clip.first("video");
    ASSERT_TRUE(video.has_value());
    EXPECT_GT(video->packets, 0);
    ASSERT_TRUE(clip.first("audio").has_value());
    if (copy) {
      // Starts at the keyframe at or before the window: at most one keyframe
      // interval (1 s) longer.
      EXPECT_GE(clip.duration, 0.45);
      // Upper bound 1.55 s: the 0.5 s window, one 1 s keyframe interval and 0.05 s slack.
      EXPECT_LE(clip.duration, 0.5 + 1.0 + 0.05);
    } else {
      // A re-encode cuts at the window itself, so 0.5 s within 0.15.
      EXPECT_NEAR(clip.duration, 0.5, 0.15);
      // Re-encodes into avi give mpeg4 video with mp3 audio; into mp4 or mov they give h264 with
      // aac.
      EXPECT_EQ(video->codec, format == "avi" ? "mpeg4" : "h264");
      EXPECT_EQ(clip.first("audio")->codec, format == "avi" ? "mp3" : "aac");
    }
    if (ext == format) {
      // A clip in its source's own container keeps the source's video codec. ffprobe names
      // libx264's output "h264", while "mpeg4" (e.mov into mov) is the same name for encoder and
      // codec.
      EXPECT_EQ(video->codec, s.codecs[1] == "libx264" ? "h264" : s.codecs[1]);
    }
  }
}

// Each source kind is cut into each of these three formats.
INSTANTIATE_TEST_SUITE_P(Formats, CutIntoFormat, ::testing::Values("mp4", "mov", "avi"));

TEST(CutMoments, PatternTokensAndSkippedMoments) {
  TempDir dir;
  // The creation_time tag feeds the datetime tokens. TZ=UTC below makes local time equal the tag,
  // so the expected name does not depend on the machine's zone.
  make_source(dir / "v.mp4", kH264Aac, {"-metadata", "creation_time=2024-03-05T13:59:59Z"});
  IpcClient ipc(IpcOptions{.tools_dir = std::nullopt, .environment = {"TZ=UTC"}});
  // A missing video and a moment past the end are skipped; the third moment
  // keeps its number. Its window is 0.5 to 2.0 s: 13:59:59.5 to 14:00:01.
  const std::vector<Json> moments = {moment(dir / "missing.mp4", 1, 1, 1, "x"), moment(dir / "v.mp4", 10, 1, 1, "late"),
                                     moment(dir / "v.mp4", 1, 0.5, 1, "  Goal  ")};
  // The expected name shows the token rules. "  Goal  " is trimmed to "Goal", "|" comes out as
  // "-", and "MP4" gives a lower-case ".mp4". Times show to the minute: 13:59:59.5 gives 13-59 and
  // 14:00:01 gives 14-00.
  const Json reply = ipc.request(
      "cut_moments",
      cut_args("{original_video_name}_{moment_number}-{moment_name}_{moment_start}_{moment_end}|{original_name}"
               "_{datetime_start}_{datetime_end}",
               "MP4", dir / "out", moments));
  expect_done(ipc, reply, false);
  EXPECT_EQ(folder_names(dir / "out"),
            std::vector<std::string>{"v_3-Goal_24-03-05_13-59_24-03-05_14-00-v_24-03-05_13-59_24-03-05_14-00.mp4"});
  EXPECT_EQ(ipc.finish(), 0);
}

// clip.mp4 and clip_2.mp4 are taken beforehand, so the first cut must end up as clip_3.mp4.
TEST(CutMoments, ExistingFilesAreNeverWrittenOver) {
  TempDir dir;
  make_source(dir / "v.mov", kH264Aac);
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out" / "clip.mp4", "first");
  write_file(dir / "out" / "clip_2.mp4", "second");
  IpcClient ipc;
  const Json one =
      ipc.request("cut_moments", cut_args("clip", "mp4", dir / "out", {moment(dir / "v.mov", 1, 1, 1, "")}));
  expect_done(ipc, one, false);
  // An empty pattern gives ".mp4", then ".mp4_2": a name without a usable
  // extension, written because the format is given explicitly.
  const Json two = ipc.request(
      "cut_moments",
      cut_args("", "mp4", dir / "out", {moment(dir / "v.mov", 1, 1, 1, ""), moment(dir / "v.mov", 2, 1, 1, "")}));
  ASSERT_TRUE(two.contains("ok")) << two.dump();
  EXPECT_EQ(ipc.finish(), 0);

  // Two files were there before, and three clips were added under free names.
  EXPECT_EQ(folder_names(dir / "out"),
            (std::vector<std::string>{".mp4", ".mp4_2", "clip.mp4", "clip_2.mp4", "clip_3.mp4"}));
  EXPECT_EQ(read_file(dir / "out" / "clip.mp4"), "first");
  EXPECT_EQ(read_file(dir / "out" / "clip_2.mp4"), "second");
  // The existing files keep their contents above, and each new file is a real clip with video
  // packets.
  for (const char* name : {"clip_3.mp4", ".mp4", ".mp4_2"}) {
    SCOPED_TRACE(name);
    const ProbedClip clip = probe_clip(dir / "out" / name);
    ASSERT_TRUE(clip.first("video").has_value());
    EXPECT_GT(clip.first("video")->packets, 0);
  }
}

// Moment names too long for a file name, in several scripts: each clip gets
// its name shortened at a character (a second clip of one name with "_2"
// inside the limit) and the moments after them are cut as well.
TEST(CutMoments, NamesTooLongForTheFileSystemAreShortened) {
  TempDir dir;
  make_source(dir / "v.mp4", kH264Aac);
  const std::string emoji = repeated(kEmoji, 70);
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(251, 'a'), std::string(251, 'a') + ".mp4"},  // exactly 255 bytes: kept whole
      {std::string(300, 'n'), std::string(251, 'n') + ".mp4"},
      {repeated(kAccented, 140), longest_fit(repeated(kAccented, 140), ".mp4")},
      {repeated(kCjk, 100), longest_fit(repeated(kCjk, 100), ".mp4")},
      {emoji, longest_fit(emoji, ".mp4")},
      {emoji, longest_fit(emoji, "_2.mp4")},
      {"after", "after.mp4"},
  };
  std::vector<Json> moments;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    moments.push_back(moment(dir / "v.mp4", 1.5, 0.25, 0.25, c.name));
    expected.push_back(c.expected);
  }
  IpcClient ipc;
  const Json reply = ipc.request("cut_moments", cut_args("{moment_name}", "mp4", dir / "out", moments));
  expect_done(ipc, reply, false);
  EXPECT_EQ(ipc.finish(), 0);
  // Sorted to match folder_names, which returns names in sorted order.
  std::ranges::sort(expected);
  EXPECT_EQ(folder_names(dir / "out"), expected);  // no temporary left
  for (const auto& name : expected) {
    SCOPED_TRACE(name.size());
    EXPECT_LE(name.size(), 255u);
    const ProbedClip clip = probe_clip(dir / "out" / name);
    ASSERT_TRUE(clip.first("video").has_value());
    EXPECT_GT(clip.first("video")->packets, 0);
  }
}

// The txt file and the extensionless README are refused by extension; the message ends with the
// extension, which is empty for README.
TEST(CutMoments, AVideoOfAnUnsupportedTypeFailsTheJobBeforeAnyCut) {
  TempDir dir;
  make_source(dir / "v.mp4", kH264Aac);
  write_file(dir / "notes.txt", "not a video");
  write_file(dir / "README", "no extension");
  struct Case {
    const char* file;
    const char* text;
  };
  // Each case uses a fresh client. The valid first moment is not cut either: no progress event is
  // sent and the folder stays empty.
  for (const Case c :
       {Case{"notes.txt", "Unsupported input format: txt"}, Case{"README", "Unsupported input format: "}}) {
    SCOPED_TRACE(c.file);
    IpcClient ipc;
    const Json reply =
        ipc.request("cut_moments", cut_args("{moment_number}", "mp4", dir / "out",
                                            {moment(dir / "v.mp4", 1, 1, 1, ""), moment(dir / c.file, 1, 1, 1, "")}));
    expect_failed(ipc, reply, c.text);
    EXPECT_TRUE(ipc.events_named("cut_moments:progress").empty());
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_TRUE(folder_names(dir / "out").empty());
  }
}

// Output format checks only bite once a moment is in range: mkv with no moments succeeds, while
// mkv with one real moment (the third client) fails.
TEST(CutMoments, NothingToCutFinishesAsDone) {
  TempDir dir;
  make_source(dir / "v.mp4", kH264Aac);
  IpcClient ipc;
  // An empty list succeeds whatever the format; a moment past the end of the
  // only video leaves nothing to cut.
  expect_done(ipc, ipc.request("cut_moments", cut_args("x", "mkv", dir / "a", {})), false);
  EXPECT_EQ(ipc.finish(), 0);
  IpcClient second;
  expect_done(second,
              second.request("cut_moments", cut_args("x", "mp4", dir / "b", {moment(dir / "v.mp4", 9, 1, 1, "")})),
              false);
  EXPECT_EQ(second.finish(), 0);
  EXPECT_TRUE(folder_names(dir / "a").empty());
  EXPECT_TRUE(folder_names(dir / "b").empty());
  IpcClient third;
  expect_failed(third,
                third.request("cut_moments", cut_args("x", "mkv", dir / "c", {moment(dir / "v.mp4", 1, 1, 1, "")})),
                "Unsupported output format");
  EXPECT_EQ(third.finish(), 0);
}

// One client serves every case. A config that reads starts a job that answers ok; its moments
// point at "/nowhere.mp4", a missing video, which is skipped.
TEST(CutMoments, ArgumentsAreReadAsDeclared) {
  IpcClient ipc;
  TempDir dir;
  struct Case {
    Json config;
    std::string detail;  // empty: read, and the job runs
  };
  const Json good_moment = {{"video", "/nowhere.mp4"}, {"value", 12}, {"before", 1}, {"after", 1}, {"name", "n"}};
  Json string_value = good_moment;
  string_value["value"] = "12";
  Json no_name = good_moment;
  no_name.erase("name");
  const std::string dest = (dir / "out").string();
  // Cases: a named object with an unknown key is accepted, and a four-element array reads
  // positionally. Failures: an array one element short, a moment given as a string, a value given
  // as the string "12", and a moment without a name.
  const Case cases[] = {
      {{{"filename_pattern", "x"},
        {"format", "MP4"},
        {"destination_folder", dest},
        {"moments", Json::array()},
        {"extra", 1}},
       ""},
      {Json::array({"x", "mp4", dest, Json::array({good_moment})}), ""},
      {Json::array({"x", "mp4", dest}), "struct CutMomentsConfig with 4 elements"},
      {Json::array({"x", "mp4", dest, Json::array({"a moment"})}), "struct TVideoMoment"},
      {Json::array({"x", "mp4", dest, Json::array({string_value})}), "expected f64"},
      {Json::array({"x", "mp4", dest, Json::array({no_name})}), "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    const Json reply = ipc.request("cut_moments", {{"config", c.config}});
    if (c.detail.empty()) {
      EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    } else {
      // Every rejection names the argument and command, followed by the detail of what failed.
      EXPECT_THAT(reply.value("err", ""), HasSubstr("invalid args `config` for command `cut_moments`"));
      EXPECT_THAT(reply.value("err", ""), HasSubstr(c.detail));
    }
  }
  // Any id is accepted by the cancel command.
  EXPECT_EQ(ipc.request("cancel_cut_moments", {{"jobId", "no-such-job"}})["ok"], nullptr);
  EXPECT_EQ(ipc.finish(), 0);
}

// --- With the scripted fake tools, where counts and timing must be forced.

const std::string kFakeSourceProbe =
    R"(stdout {"format":{"duration":"10.000000","tags":{"creation_time":"2024-03-05T13:00:00.000000Z"}},)"
    R"("streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"audio","codec_name":"aac"}]})";
// The same probe answer as kFakeSourceProbe: 10 s long, with an h264 and an aac stream.
const std::string kFakeProbe = kFakeSourceProbe;

// A pass's output that the program reads back as whole: every clip below
// is 2 s of video and audio, and this is such a file. The fake ffmpeg's
// script line that writes it.
std::string whole_clip(const std::filesystem::path& dir) {
  // Made once per test folder and reused by every pass that copies it.
  const std::filesystem::path clip = dir / "whole-clip.mp4";
  if (!std::filesystem::exists(clip)) make_small_mp4(clip);
  return "copy-file " + clip.string();
}

std::uintmax_t whole_clip_size(const std::filesystem::path& dir) {
  // The tests compare a clip's size with this to show it was moved into place whole.
  return std::filesystem::file_size(dir / "whole-clip.mp4");
}

// How the passes name the temporary a clip is written into before it gets
// its name.
std::string temp_arg(const std::filesystem::path& folder, const std::string& name) {
  // For example, folder out and name "2.mp4" give "file:out/.torvel-2.mp4.part". The scripts match
  // this argument so that only that clip's pass behaves differently.
  return "file:" + (folder / (".torvel-" + name + ".part")).string();
}

// Counts each "--\n" in the args file, which the tests read as one run. For example,
// "a\n--\nb\n--\n" gives 2. A missing file means no run.
int count_runs(const std::filesystem::path& args_file) {
  if (!std::filesystem::exists(args_file)) return 0;
  const std::string text = read_file(args_file);
  int runs = 0;
  // pos += 3 skips past the separator just found, so the search never matches it again.
  for (std::size_t pos = 0; (pos = text.find("--\n", pos)) != std::string::npos; pos += 3) ++runs;
  return runs;
}

TEST(CutMomentsFake, EachVideoIsProbedOnce) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mp4", "fake video");
  tools.script("ffprobe", "args-file " + (dir / "probe-args").string() + "\n" + kFakeSourceProbe + "\n");
  tools.script("ffmpeg", "args-file " + (dir / "ffmpeg-args").string() + "\n" + whole_clip(dir.path()) +
                             "\nstdout progress=end\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const std::string folder = dir.path().string();
  // Three spellings of one path ("/", "/./", "//"): the probe must run once, while ffmpeg runs
  // once per moment.
  const std::vector<Json> moments = {moment(folder + "/v.mp4", 2, 1, 1, ""), moment(folder + "/./v.mp4", 5, 1, 1, ""),
                                     moment(folder + "//v.mp4", 8, 1, 1, "")};
  expect_done(ipc, ipc.request("cut_moments", cut_args("{moment_number}", "mp4", dir / "out", moments)), false);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(count_runs(dir / "probe-args"), 1);
  EXPECT_EQ(count_runs(dir / "ffmpeg-args"), 3);
  EXPECT_EQ(folder_names(dir / "out"), (std::vector<std::string>{"1.mp4", "2.mp4", "3.mp4"}));
}

TEST(CutMomentsFake, CancelDuringTheSecondOfThreeClipsKeepsTheFirst) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mp4", "fake video");
  const std::string second = temp_arg(dir / "out", "2.mp4");
  tools.script("ffprobe", std::string(kFakeProbe) + "\n");
  // Only the pass writing the second clip's temporary writes its pid and hangs. The first and
  // third passes copy the whole clip and report progress=end.
  tools.script("ffmpeg", "stdout progress=continue\n[" + second + "] pid-file " + (dir / "pid").string() + "\n[" +
                             second + "] hang\n" + whole_clip(dir.path()) + "\nstdout progress=end\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const std::vector<Json> moments = {moment(dir / "v.mp4", 2, 1, 1, ""), moment(dir / "v.mp4", 5, 1, 1, ""),
                                     moment(dir / "v.mp4", 8, 1, 1, "")};
  const int call = ipc.call("cut_moments", cut_args("{moment_number}", "mp4", dir / "out", moments));
  ASSERT_TRUE(wait_for_file(dir / "pid"));
  // The first clip's event was sent before the second pass started; on a
  // loaded machine it may still be on its way.
  ASSERT_TRUE(ipc.wait_event("cut_moments:progress"));
  const auto progress = ipc.events_named("cut_moments:progress");
  const std::string job_id = progress.front()["payload"]["job_id"];
  EXPECT_EQ(ipc.request("cancel_cut_moments", {{"jobId", job_id}})["ok"], nullptr);
  const Json reply = ipc.wait_reply(call);
  // A cancelled job still answers ok with its own id; the cancel shows only in the events.
  EXPECT_EQ(reply["ok"], job_id);
  expect_done(ipc, reply, true);
  EXPECT_EQ(ipc.finish(), 0);
  // The first clip stays at full size, the second's temporary is removed, and the third is never
  // cut.
  EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{"1.mp4"});
  EXPECT_EQ(read_file(dir / "out" / "1.mp4").size(), whole_clip_size(dir.path()));
}

TEST(CutMomentsFake, AFailedPassGivesItsLastErrorAndRemovesOnlyItsOwnFile) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mp4", "fake video");
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out" / "clip.mp4", "keep me");
  tools.script("ffprobe", std::string(kFakeProbe) + "\n");
  // The fake pass writes 10 bytes, prints two error lines around a progress line, then exits 1.
  // The reply must carry the last error line, not the progress line.
  tools.script("ffmpeg",
               "write-output 10\nstderr first error\nstderr frame=1 size=1kB time=00:00:01.00\n"
               "stderr second error\nexit 1\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const Json reply = ipc.request(
      "cut_moments",
      cut_args("clip", "mp4", dir / "out", {moment(dir / "v.mp4", 2, 1, 1, ""), moment(dir / "v.mp4", 5, 1, 1, "")}));
  expect_failed(ipc, reply, "second error");
  EXPECT_EQ(ipc.finish(), 0);
  // Only the file that was there before remains, and its content is untouched.
  EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(read_file(dir / "out" / "clip.mp4"), "keep me");
}

TEST(CutMomentsFake, WhenEverySuffixedNameIsTakenTheMomentFailsAndNothingIsWrittenOver) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mp4", "fake video");
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out" / "clip.mp4", "0");
  // clip.mp4 and clip_2.mp4 through clip_9999.mp4 occupy every candidate name: 9999 files.
  for (int n = 2; n <= 9999; ++n) write_file(dir / "out" / ("clip_" + std::to_string(n) + ".mp4"), "");
  tools.script("ffprobe", std::string(kFakeProbe) + "\n");
  tools.script("ffmpeg", "args-file " + (dir / "ffmpeg-args").string() + "\n" + whole_clip(dir.path()) + "\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const Json reply =
      ipc.request("cut_moments", cut_args("clip", "mp4", dir / "out", {moment(dir / "v.mp4", 2, 1, 1, "")}));
  const std::string text = reply.value("err", "");
  EXPECT_THAT(text, HasSubstr("No free output file name"));
  expect_failed(ipc, reply, text);
  EXPECT_EQ(ipc.finish(), 0);
  // The name is taken only by the finished clip, so the pass ran; its
  // temporary is gone with it.
  EXPECT_EQ(count_runs(dir / "ffmpeg-args"), 1);
  EXPECT_EQ(read_file(dir / "out" / "clip.mp4"), "0");
  EXPECT_EQ(std::filesystem::file_size(dir / "out" / "clip_9999.mp4"), 0u);
  // Still 9999 names: nothing added, and clip_9999.mp4 still empty.
  EXPECT_EQ(folder_names(dir / "out").size(), 9999u);
}

TEST(CutMomentsFake, TwoJobsIntoOneFolderNeverShareAName) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mp4", "fake video");
  tools.script("ffprobe", std::string(kFakeProbe) + "\n");
  // The pause keeps the two jobs' passes running at the same time, so both look for a free name
  // together.
  tools.script("ffmpeg", "sleep 200\n" + whole_clip(dir.path()) + "\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const Json args = cut_args("clip", "mp4", dir / "out", {moment(dir / "v.mp4", 2, 1, 1, "")});
  const int first = ipc.call("cut_moments", args);
  const int second = ipc.call("cut_moments", args);
  const Json a = ipc.wait_reply(first);
  const Json b = ipc.wait_reply(second);
  ASSERT_TRUE(a.contains("ok") && b.contains("ok")) << a.dump() << b.dump();
  EXPECT_NE(a["ok"], b["ok"]);  // ids from one counter
  EXPECT_EQ(ipc.finish(), 0);
  // One job took clip.mp4 and the other clip_2.mp4, and both are full-size clips.
  EXPECT_EQ(folder_names(dir / "out"), (std::vector<std::string>{"clip.mp4", "clip_2.mp4"}));
  EXPECT_EQ(read_file(dir / "out" / "clip.mp4").size(), whole_clip_size(dir.path()));
  EXPECT_EQ(read_file(dir / "out" / "clip_2.mp4").size(), whole_clip_size(dir.path()));
}

}  // namespace
}  // namespace torvel::testing

namespace torvel::testing {
namespace {

TEST(CutMomentsFake, CancelDuringTheRemuxPassLeavesNoPartialFile) {
  TempDir dir;
  FakeTools tools(dir / "tools");
  write_file(dir / "v.mov", "fake video");
  // The main pass writes the temporary file; the remux pass into the clip
  // hangs until it is killed.
  const std::string clip = temp_arg(dir / "out", "1.mp4");
  tools.script("ffprobe", std::string(kFakeProbe) + "\n");
  // The main pass writes 64 bytes to its own temporary. The remux pass, whose argument is clip 1's
  // temporary, writes its pid and hangs until killed.
  tools.script("ffmpeg", "[" + clip + "] pid-file " + (dir / "pid").string() + "\n[" + clip +
                             "] hang\nwrite-output 64\nstdout progress=end\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const int call =
      ipc.call("cut_moments", cut_args("{moment_number}", "mp4", dir / "out",
                                       {moment(dir / "v.mov", 2, 1, 1, ""), moment(dir / "v.mov", 5, 1, 1, "")}));
  ASSERT_TRUE(wait_for_file(dir / "pid"));
  // The main pass's temporary has its own name, distinct from the remux target
  // ".torvel-1.mp4.part".
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / ".torvel-1_2.mp4.part"));  // the main pass's
  const std::string job_id = ipc.events_named("cut_moments:progress").at(0)["payload"]["job_id"];
  EXPECT_EQ(ipc.request("cancel_cut_moments", {{"jobId", job_id}})["ok"], nullptr);
  // A second cancel finds no running child and is answered the same.
  EXPECT_EQ(ipc.request("cancel_cut_moments", {{"jobId", job_id}})["ok"], nullptr);
  expect_done(ipc, ipc.wait_reply(call), true);
  EXPECT_EQ(ipc.finish(), 0);
  // The cancel removes both temporaries, and the second moment is never cut.
  EXPECT_TRUE(folder_names(dir / "out").empty());
}

}  // namespace
}  // namespace torvel::testing
