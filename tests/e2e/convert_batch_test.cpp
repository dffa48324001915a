// Whole conversion jobs through torvel-ipc with the real ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "convert_config.h"
#include "ipc_client.h"
#include "long_names.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

// One source of every kind the job tells apart, and a text file.
struct MixedBatch {
  // Writes six one-second clips through make_video and one text file, then lists them in a fixed
  // order. The progress check looks up sources[file_index - 1], so reordering this list changes
  // which name each event must carry. Keeping notes.txt last lets indexes 1 to 6 cover exactly the
  // videos.
  explicit MixedBatch(const fs::path& folder) {
    fs::create_directories(folder);
    // The table expects both tracks kept as audio:aac in mp4 and avi, and a byte copy in mov.
    make_video(folder / "remux.mov", "libx264", "aac", "mov", 2);  // two audio tracks
    make_video(folder / "tsremux.ts", "libx264", "aac", "mpegts");
    make_video(folder / "mpeg2.ts", "mpeg2video", "mp2", "mpegts");
    make_video(folder / "pcm.mov", "libx264", "pcm_s16le", "mov");
    // The upper-case extension still counts as mp4 content: the mp4 case expects a byte copy under
    // the lower-case name copy.mp4.
    make_video(folder / "copy.MP4", "libx264", "aac", "mp4");
    // Opus audio: the table expects a byte copy in mp4, AAC in mov and MP3 in avi.
    make_video(folder / "opus.mp4", "libx264", "libopus", "mp4");
    // Not a video, so it appears in no output list and in no progress event; files_total is 6 for
    // seven sources.
    write_file(folder / "notes.txt", "not a video");
    for (const char* name : {"remux.mov", "tsremux.ts", "mpeg2.ts", "pcm.mov", "copy.MP4", "opus.mp4", "notes.txt"})
      sources.push_back(folder / name);
  }
  // Paths in the order the job receives them.
  std::vector<fs::path> sources;
};

// What each output holds: its streams, or "copy of <source>" for a plain
// copy (byte for byte).
using Expected = std::map<std::string, std::vector<std::string>>;

// One test parameter: the target format and, keyed by output name, what each output must hold.
// There is no key for notes.txt, since it yields no output.
struct FormatCase {
  const char* format;
  Expected outputs;
  // Lets gtest print only the format name when a parameter appears in a failure message.
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }
};

// In stream order as stream_codecs reports them: video first, then audio.
const std::vector<std::string> kH264Aac = {"video:h264", "audio:aac"};

// Per format, six outputs for six videos. A source already fit for the target is expected as a
// byte copy: copy.MP4 and opus.mp4 for mp4, remux.mov and pcm.mov for mov. For avi, MPEG-2 video
// becomes mpeg4 with mp3 and Opus becomes mp3, while PCM audio is kept.
const FormatCase kFormats[] = {
    {"mp4",
     {{"remux.mp4", {"video:h264", "audio:aac", "audio:aac"}},
      {"tsremux.mp4", kH264Aac},
      {"mpeg2.mp4", kH264Aac},
      {"pcm.mp4", kH264Aac},
      {"copy.mp4", {"copy of copy.MP4"}},
      {"opus.mp4", {"copy of opus.mp4"}}}},
    {"mov",
     {{"remux.mov", {"copy of remux.mov"}},
      {"tsremux.mov", kH264Aac},
      {"mpeg2.mov", kH264Aac},
      {"pcm.mov", {"copy of pcm.mov"}},
      {"copy.mov", kH264Aac},
      {"opus.mov", kH264Aac}}},
    {"avi",
     {{"remux.avi", {"video:h264", "audio:aac", "audio:aac"}},
      {"tsremux.avi", kH264Aac},
      {"mpeg2.avi", {"video:mpeg4", "audio:mp3"}},
      {"pcm.avi", {"video:h264", "audio:pcm_s16le"}},
      {"copy.avi", kH264Aac},
      {"opus.avi", {"video:h264", "audio:mp3"}}}},
};

// Parameterised over kFormats; holds no state of its own.
class ConvertBatch : public ::testing::TestWithParam<FormatCase> {};

// Runs one job over the mixed batch and checks, in order: the exact folder contents, each output's
// streams or bytes, that re-written outputs decode, that no source was removed, and the event
// sequence.
TEST_P(ConvertBatch, EveryKindOfSourceComesOutComplete) {
  const FormatCase& c = GetParam();
  TempDir temp;
  MixedBatch batch(temp / "in");
  const fs::path out = temp / "out" / "new";  // created by the job
  IpcClient ipc;
  // request returns the reply whose ok member is the job id; every progress and finish payload
  // below must repeat it.
  auto reply = ipc.request("convert_and_move", Json{{"config", convert_config(batch.sources, out, c.format)}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const std::string job_id = reply["ok"];

  std::vector<std::string> names;
  // std::map iterates keys in sorted order and folder_names sorts the same way, so the two lists
  // compare directly.
  for (const auto& [name, _] : c.outputs) names.push_back(name);
  EXPECT_EQ(folder_names(out), names);  // nothing else: no .part, no intermediate
  std::vector<fs::path> written;
  for (const auto& [name, expected] : c.outputs) {
    SCOPED_TRACE(name);
    // "copy of " is eight characters, so substr(8) of "copy of copy.MP4" yields the source name
    // copy.MP4 under temp/in.
    if (expected.front().starts_with("copy of ")) {
      EXPECT_EQ(read_file(out / name), read_file(temp / "in" / expected.front().substr(8)));
    } else {
      EXPECT_EQ(stream_codecs(out / name), expected);
      // Only outputs the job wrote are decode-checked; copies are already proved equal to their
      // sources.
      written.push_back(out / name);
    }
  }
  // decode_errors returns ffmpeg's error output for all these files at once, so an empty string
  // means every stream decoded.
  EXPECT_EQ(decode_errors(written), "");
  // remove_originals defaults to false in convert_config, so all seven sources must still exist,
  // the text file too.
  for (const auto& source : batch.sources) EXPECT_TRUE(fs::exists(source)) << source;

  // Progress over the whole batch, then the last event and the finish.
  const auto events = ipc.events();
  // At least one file progress event, then the closing done event, then the finish event.
  ASSERT_GE(events.size(), 3u);
  // Within a pass the figure may step back (an output time replacing a
  // guess from the bytes written), but no event of a file is below any
  // event of the file before it.
  double last = 0.0;
  // previous_files is the floor for the current file: the highest percentage seen before its first
  // event. this_file keeps the running maximum over all events so far. For example, file 1 reports
  // 5, 12, 10; when file 2 first appears the floor becomes 12, and every event of file 2 must be
  // at least 12.
  double previous_files = 0.0;
  double this_file = 0.0;
  // Starts at 1 because file_index counts from 1.
  std::uint64_t index = 1;
  std::set<std::uint64_t> indexes;
  // Stops before the last two events, the closing done event and the finish event, which are
  // checked separately.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const auto& e = events[i];
    ASSERT_EQ(e["event"], "convert:progress") << e.dump();
    const auto& p = e["payload"];
    EXPECT_EQ(p["job_id"], job_id);
    // Six videos; the text file is not counted.
    EXPECT_EQ(p["files_total"], 6);
    // file_index is 1-based and names the source, not the output: index 5 must carry copy.MP4.
    EXPECT_EQ(p["filename"], batch.sources[p["file_index"].get<std::size_t>() - 1].filename().string());
    const double percentage = p["percentage"];
    // file_index never goes back to an earlier file.
    ASSERT_GE(p["file_index"].get<std::uint64_t>(), index);
    // On a new file, the highest figure reached so far becomes the floor.
    if (p["file_index"] != index) previous_files = this_file;
    index = p["file_index"];
    indexes.insert(index);
    // The 1e-9 slack absorbs floating-point rounding when a file's first figure equals the
    // previous maximum.
    EXPECT_GE(percentage + 1e-9, previous_files) << p.dump();
    EXPECT_LE(percentage, 100.0);
    this_file = std::max(this_file, percentage);
    last = percentage;
    // Only the closing event may carry done.
    EXPECT_FALSE(p.contains("done"));
  }
  // Every video is reported at least once, and there is no index 7, so notes.txt gets no event.
  EXPECT_EQ(indexes, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  // The last file progress event reaches exactly 100.
  EXPECT_DOUBLE_EQ(last, 100.0);
  // The closing event carries exactly these three keys, without file_index or filename.
  EXPECT_EQ(
      events[events.size() - 2],
      (Json{{"event", "convert:progress"}, {"payload", {{"done", true}, {"job_id", job_id}, {"percentage", 100.0}}}}));
  const auto& finish = events.back();
  EXPECT_EQ(finish["event"], "convert:finish");
  EXPECT_EQ(finish["payload"]["ok"], true);
  EXPECT_EQ(finish["payload"]["cancelled"], false);
  EXPECT_EQ(finish["payload"]["job_id"], job_id);
  EXPECT_FALSE(finish["payload"].contains("error"));
  EXPECT_EQ(ipc.finish(), 0);
}

// The generator names each instance after its format, giving names such as
// Formats/ConvertBatch.EveryKindOfSourceComesOutComplete/mp4.
INSTANTIATE_TEST_SUITE_P(Formats, ConvertBatch, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.format); });

// Runs one job with remove_originals on over three convertible sources, a source whose output is
// itself, a text file and a path that does not exist. It checks that only the three converted
// sources disappear and that nothing in the destination is lost.
TEST(ConvertJob, RemoveOriginalsRemovesExactlyTheConvertedSources) {
  TempDir temp;
  const fs::path in = temp / "in";
  const fs::path out = temp / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  make_video(in / "a.mov", "libx264", "aac", "mov");
  make_video(in / "b.MP4", "libx264", "aac", "mp4");
  make_video(in / "c.ts", "mpeg2video", "mp2", "mpegts");
  make_video(out / "same.mp4", "libx264", "aac", "mp4");  // its output is itself
  write_file(in / "notes.txt", "text");
  write_file(out / "unrelated.bin", "keep me");
  const std::string same_bytes = read_file(out / "same.mp4");
  IpcClient ipc;
  // missing.mov names no file; the reply must still be ok.
  auto reply = ipc.request("convert_and_move",
                           Json{{"config", convert_config({in / "a.mov", in / "b.MP4", in / "c.ts", out / "same.mp4",
                                                           in / "notes.txt", in / "missing.mov"},
                                                          out, "mp4", "{original_name}", true)}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // a.mov, b.MP4 and c.ts are gone; notes.txt stays because nothing was made from it.
  EXPECT_EQ(folder_names(in), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4", "same.mp4", "unrelated.bin"}));
  // same.mp4 is neither rewritten nor deleted, even with remove_originals set.
  EXPECT_EQ(read_file(out / "same.mp4"), same_bytes);
  EXPECT_EQ(decode_errors({out / "a.mp4", out / "b.mp4", out / "c.mp4"}), "");
  EXPECT_EQ(ipc.finish(), 0);
}

// Two jobs in one folder: first a source whose output path equals its own path, then a source
// whose output differs from it only by letter case.
TEST(ConvertJob, TheSameFileIsLeftAloneAndLetterCaseMatters) {
  TempDir temp;
  make_video(temp / "clip.mp4", "libx264", "aac", "mp4");
  make_video(temp / "Other.mp4", "libx264", "aac", "mp4");
  const std::string clip = read_file(temp / "clip.mp4");
  const std::string other = read_file(temp / "Other.mp4");
  IpcClient ipc;
  // clip.mp4 would be written onto itself: nothing happens, even with
  // remove_originals; Other.mp4 into other.mp4 is another file on Linux.
  auto reply =
      ipc.request("convert_and_move",
                  Json{{"config", convert_config({temp / "clip.mp4"}, temp.path(), "mp4", "{original_name}", true)}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // Byte order sorts upper case first, so Other.mp4 precedes clip.mp4; no new file appeared.
  EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"Other.mp4", "clip.mp4"}));
  EXPECT_EQ(read_file(temp / "clip.mp4"), clip);
  auto progress = ipc.events_named("convert:progress");
  // One event for clip.mp4 and the closing done event.
  ASSERT_EQ(progress.size(), 2u);
  // The skipped file is reported as complete at once: 100 percent, no bitrate, all its bytes, and
  // an out time of 1e6 microseconds, the one second that make_video gives each clip.
  EXPECT_EQ(progress[0]["payload"]["percentage"], 100.0);
  EXPECT_EQ(progress[0]["payload"]["filename"], "clip.mp4");
  EXPECT_EQ(progress[0]["payload"]["file_kbps"], 0.0);
  EXPECT_EQ(progress[0]["payload"]["file_bytes"], clip.size());
  EXPECT_EQ(progress[0]["payload"]["file_out_time_us"], 1e6);

  // Pattern other with format mp4 aims Other.mp4 at other.mp4, a distinct file on a case-sensitive
  // file system, so this time the job writes it and removes the source.
  reply = ipc.request("convert_and_move",
                      Json{{"config", convert_config({temp / "Other.mp4"}, temp.path(), "mp4", "other", true)}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(temp.path()), (std::vector<std::string>{"clip.mp4", "other.mp4"}));
  // An H.264 and AAC mp4 converted into mp4 comes out as a byte copy.
  EXPECT_EQ(read_file(temp / "other.mp4"), other);
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(ConvertJob, ExistingFilesAndCollidingNamesLoseNoByte) {
  TempDir temp;
  const fs::path out = temp / "out";
  fs::create_directories(out);
  for (const char* folder : {"x", "y"}) {
    fs::create_directories(temp / folder);
    make_video(temp / folder / "a.mov", "libx264", "aac", "mov");
  }
  make_video(temp / "x" / "a.ts", "mpeg2video", "mp2", "mpegts");
  make_video(temp / "y" / "a.ts", "libx264", "aac", "mpegts");
  make_video(temp / "x" / "a.mp4", "libx264", "aac", "mp4");
  write_file(out / "a.mp4", "an earlier file, not a video");
  write_file(out / "a.mp4.part", "somebody's part file");
  write_file(out / "a_2.mkv.part", "another one");
  const std::vector<fs::path> sources = {temp / "x" / "a.mov", temp / "y" / "a.mov", temp / "x" / "a.ts",
                                         temp / "y" / "a.ts", temp / "x" / "a.mp4"};
  IpcClient ipc;
  // Two jobs at once into one folder, every name the same.
  const int first = ipc.call("convert_and_move", Json{{"config", convert_config(sources, out, "mp4", "a")}});
  const int second = ipc.call("convert_and_move", Json{{"config", convert_config(sources, out, "mp4", "a")}});
  ASSERT_TRUE(ipc.wait_reply(first).contains("ok"));
  ASSERT_TRUE(ipc.wait_reply(second).contains("ok"));

  // The earlier files keep their bytes: neither a.mp4 nor the .part names are reused or
  // overwritten.
  EXPECT_EQ(read_file(out / "a.mp4"), "an earlier file, not a video");
  EXPECT_EQ(read_file(out / "a.mp4.part"), "somebody's part file");
  EXPECT_EQ(read_file(out / "a_2.mkv.part"), "another one");
  std::vector<std::string> expected = {"a.mp4", "a.mp4.part", "a_2.mkv.part"};
  // Five sources times two jobs give ten outputs; a.mp4 is taken, so they get a_2 to a_11, and
  // a_2.mkv.part does not stop a_2.mp4 from being used. Which job gets which number is not fixed,
  // hence only the set is checked.
  for (int n = 2; n <= 11; ++n) expected.push_back("a_" + std::to_string(n) + ".mp4");
  std::ranges::sort(expected);
  EXPECT_EQ(folder_names(out), expected);
  int copies = 0;
  std::vector<fs::path> written;
  for (int n = 2; n <= 11; ++n) {
    written.push_back(out / ("a_" + std::to_string(n) + ".mp4"));
    // The plain copies of x/a.mp4, one per job, can land on any two numbers, so they are counted
    // rather than located.
    if (read_file(written.back()) == read_file(temp / "x" / "a.mp4")) ++copies;
  }
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(decode_errors(written), "");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(ConvertJob, NamesFromThePattern) {
  TempDir temp;
  fs::create_directories(temp / "in");
  // Recorded 13:07:59.5 UTC, 1 s long; local time is UTC+1 (POSIX "CET-1").
  make_video(temp / "in" / "clip.mov", "libx264", "aac", "mov", 1,
             {"-metadata", "creation_time=2024-03-05T13:07:59.500000Z"});
  // A name starting with a dash, which must reach the tools as a file rather than an option.
  make_video(temp / "in" / "-x.mov", "libx264", "aac", "mov");
  make_video(temp / "in" / "b.ts", "mpeg2video", "mp2", "mpegts");
  IpcClient ipc(IpcOptions{.tools_dir = std::nullopt, .environment = {"TZ=CET-1"}});
  // Surrounding spaces are dropped, and ':' and '/' in the pattern become '-'. Each datetime
  // renders its date followed by HH-MM in local time: the start, 13:07:59.5 UTC, is 14:07 at
  // UTC+1, and the end, one second later at 13:08:00.5 UTC, is 14:08.
  auto reply = ipc.request("convert_and_move",
                           Json{{"config", convert_config({temp / "in" / "clip.mov"}, temp / "out", "mp4",
                                                          " a:b/{original_name}_{datetime_start}_{datetime_end} ")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(temp / "out"), (std::vector<std::string>{"a-b-clip_24-03-05_14-07_24-03-05_14-08.mp4"}));

  // A name that looks like an option; an empty pattern, twice.
  reply =
      ipc.request("convert_and_move", Json{{"config", convert_config({temp / "in" / "-x.mov"}, temp / "opt", "MOV")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(temp / "opt"), (std::vector<std::string>{"-x.MOV"}));
  // An empty pattern gives both outputs an empty stem; the second collides and takes _2.
  reply = ipc.request(
      "convert_and_move",
      Json{{"config", convert_config({temp / "in" / "-x.mov", temp / "in" / "b.ts"}, temp / "empty", "mp4", "")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(temp / "empty"), (std::vector<std::string>{".mp4", "_2.mp4"}));
  // Both come out H.264 and AAC: -x.mov from an H.264 source, b.ts re-encoded from MPEG-2.
  EXPECT_EQ(stream_codecs(temp / "empty" / ".mp4"), kH264Aac);
  EXPECT_EQ(stream_codecs(temp / "empty" / "_2.mp4"), kH264Aac);
  EXPECT_EQ(ipc.finish(), 0);
}

// Sources whose names, doubled by the pattern, are too long for a file name,
// in several scripts: every output is written under its name shortened at a
// character, a second run's with "_2" inside the limit; the temporaries of
// the remux, the transport-stream remux and the re-encode fit as well.
TEST(ConvertJob, NamesTooLongForTheFileSystemAreShortened) {
  TempDir temp;
  fs::create_directories(temp / "in");
  // One source: its file-name stem and extension, plus the codecs and muxer make_video is given.
  struct Source {
    std::string stem;
    const char* extension;
    const char* video;
    const char* audio;
    const char* muxer;
  };
  // Not "r" + the string: g++ 12 takes that for an overlapping copy at -O2
  // (GCC bug 105329).
  const std::string emoji_name = std::string("r").append(repeated(kEmoji, 62));
  const std::vector<Source> sources = {
      {repeated(kCjk, 83), ".mov", "libx264", "aac", "mov"},                // remux
      {repeated(kAccented, 125) + "a", ".ts", "libx264", "aac", "mpegts"},  // remux through Matroska
      {emoji_name, ".ts", "mpeg2video", "mp2", "mpegts"},                   // re-encode
      {std::string(250, 'c'), ".mp4", "libx264", "aac", "mp4"},             // plain copy
      {std::string(125, 'k'), ".mov", "libx264", "aac", "mov"},             // 255 bytes doubled: kept whole
  };
  std::vector<fs::path> paths;
  std::vector<std::string> expected;
  // Each source adds two expected names, first run then second run, so index 8 is the fifth
  // source's first-run name.
  for (const auto& source : sources) {
    paths.push_back(temp / "in" / (source.stem + source.extension));
    make_video(paths.back(), source.video, source.audio, source.muxer);
    // The pattern repeats the stem with an underscore between.
    const std::string doubled = source.stem + "_" + source.stem;
    expected.push_back(longest_fit(doubled, ".mp4"));
    expected.push_back(longest_fit(doubled, "_2.mp4"));
  }
  // 125 + 1 + 125 bytes plus ".mp4" is exactly 255, so this name fits without shortening.
  EXPECT_EQ(expected[8], std::string(125, 'k') + "_" + std::string(125, 'k') + ".mp4");
  IpcClient ipc;
  // The second run with the same config collides with every first-run output, giving the _2 names.
  for (int run = 0; run < 2; ++run) {
    const auto reply =
        ipc.request("convert_and_move",
                    Json{{"config", convert_config(paths, temp / "out", "mp4", "{original_name}_{original_name}")}});
    // The reply can quote very long names, so only its start is printed.
    ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 2000);
  }
  EXPECT_EQ(ipc.finish(), 0);
  std::ranges::sort(expected);
  // Exactly ten names, so no temporary remains.
  EXPECT_EQ(folder_names(temp / "out"), expected);  // no temporary left
  std::vector<fs::path> written;
  for (const auto& name : expected) {
    // size() counts UTF-8 bytes, the unit of the 255 limit, not characters.
    EXPECT_LE(name.size(), 255u);
    written.push_back(temp / "out" / name);
    EXPECT_EQ(stream_codecs(written.back()), kH264Aac) << name.size();
  }
  EXPECT_EQ(decode_errors(written), "");
}

// Relative paths containing a colon must be read as files in the current folder, not as anything
// prefixed by a scheme.
TEST(ConvertJob, RelativeNamesWithAColonAreFiles) {
  TempDir temp;
  make_video(temp / "a:b.mov", "libx264", "aac", "mov");
  // Both relative paths below resolve against temp.
  fs::current_path(temp.path());  // each test runs in its own process
  IpcClient ipc;
  auto reply = ipc.request("convert_and_move", Json{{"config", convert_config({"a:b.mov"}, "c:d", "avi")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // The folder keeps its colon; in the output name the colon becomes '-'.
  EXPECT_EQ(folder_names(temp / "c:d"), (std::vector<std::string>{"a-b.avi"}));
  EXPECT_EQ(stream_codecs(temp / "c:d" / "a-b.avi"), kH264Aac);
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
