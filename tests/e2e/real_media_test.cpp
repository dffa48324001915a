// Sources as recorders and cameras write them, made with lavfi: transport
// streams whose timestamps jump (two segments joined with cat) and with long
// keyframe intervals; MPEG program streams without timestamps and bare MPEG
// video streams, whose length only their content tells; sound that stops
// before the picture. Each is converted into every format, cut near its
// start and near its end, and previewed through torvel-ipc with the real
// tools; every output is read back with ffprobe and decoded whole.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "ipc_client.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

// What ffprobe reads of an output: its duration and each stream's start.
struct ReadBack {
  double duration = -1;
  std::map<std::string, double> starts;  // by codec type, first stream of each
};

ReadBack read_back(const fs::path& file) {
  ChildCommand probe{bin_dir() / "ffprobe", {}};
  add_args(probe, {"-v", "error", "-show_entries", "format=duration:stream=codec_type,start_time", "-of", "json",
                   "file:" + file.string()});
  auto out = run_to_completion(probe);
  ReadBack result;
  if (!out || out->exit_code != 0) return result;
  const Json document = Json::parse(out->stdout_bytes, nullptr, false);
  if (document.is_discarded()) return result;
  if (document.contains("format") && document["format"].contains("duration")) {
    result.duration = std::stod(document["format"]["duration"].get<std::string>());
  }
  for (const Json& stream : document.value("streams", Json::array())) {
    const std::string type = stream.value("codec_type", "");
    if (result.starts.contains(type) || !stream.contains("start_time")) continue;
    result.starts[type] = std::stod(stream["start_time"].get<std::string>());
  }
  return result;
}

// Five seconds of 160x120 video and a tone in a transport stream whose
// timestamps start at `offset_s`; `codecs` empty: the muxer's own (MPEG-2
// video and MP2 audio, what broadcast recorders write).
void make_segment(const fs::path& out, const std::vector<std::string>& codecs, int offset_s) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                   "-t", "5"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  for (const std::string& more : {std::string("-output_ts_offset"), std::to_string(offset_s), std::string("-f"),
                                  std::string("mpegts"), "file:" + out.string()}) {
    args.push_back(more);
  }
  make_video(args);
}

// Two segments, the second's clock 3500 s behind the first's, joined as cat
// joins them: ffprobe reads the ten seconds as more than 25 hours.
void make_jumping_ts(const fs::path& out, const std::vector<std::string>& codecs) {
  const fs::path first = out.string() + ".a", second = out.string() + ".b";
  make_segment(first, codecs, 3600);
  make_segment(second, codecs, 100);
  std::ofstream joined(out, std::ios::binary);
  for (const fs::path& part : {first, second}) {
    std::ifstream in(part, std::ios::binary);
    joined << in.rdbuf();
  }
  joined.close();
  fs::remove(first);
  fs::remove(second);
}

// Ten seconds of H.264 (x264's own preset, with B-frames) and AAC in a
// transport stream with a keyframe every `gop` frames (25 a second).
void make_long_gop_ts(const fs::path& out, int gop) {
  make_video({"-f",
              "lavfi",
              "-i",
              "testsrc=size=160x120:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              "10",
              "-c:v",
              "libx264",
              "-g",
              std::to_string(gop),
              "-keyint_min",
              std::to_string(gop),
              "-sc_threshold",
              "0",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-f",
              "mpegts",
              "file:" + out.string()});
}

// MPEG sources whose length only their content tells, and sound that ends
// before the picture. Each lasts 10 s of 160x120 video at 25 frames a second.
std::vector<std::string> ten_seconds_with_sound(double sound_s) {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(sound_s)};
}

// Makes `out` from the inputs `args` and the encoder arguments `more`.
void make_with(const fs::path& out, std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("file:" + out.string());
  make_video(args);
}

void make_with_sound(const fs::path& out, double sound_s, const std::vector<std::string>& codecs) {
  make_with(out, ten_seconds_with_sound(sound_s), codecs);
}

// Clears the time stamp flags of every PES header of an MPEG-2 program
// stream: ffprobe then gives no duration, while ffmpeg still reads the file.
void strip_timestamps(const fs::path& file) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  int cleared = 0;
  for (std::size_t i = 0; i + 9 <= bytes.size() && bytes.compare(i, 3, std::string("\0\0\1", 3)) == 0;) {
    const unsigned char id = at(i + 3);
    if (id == 0xB9) break;  // end code
    if (id == 0xBA) {       // pack header, with its stuffing
      i += 14 + (at(i + 13) & 7);
      continue;
    }
    const bool pes = (id >= 0xC0 && id <= 0xEF) || id == 0xBD;
    if (pes && (at(i + 6) & 0xC0) == 0x80 && (at(i + 7) & 0xC0) != 0) {
      bytes[i + 7] = static_cast<char>(at(i + 7) & 0x3F);
      ++cleared;
    }
    i += 6 + ((std::size_t{at(i + 4)} << 8) | at(i + 5));
  }
  ASSERT_GT(cleared, 100);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Kind {
  const char* name;
  void (*make)(const fs::path&);
  double sound_s = 10;  // how long the source's sound lasts; 0: it has none
};

const Kind kKinds[] = {
    {"jump_mpeg2.ts", [](const fs::path& out) { make_jumping_ts(out, {}); }},
    {"jump_h264.ts",
     [](const fs::path& out) {
       make_jumping_ts(out, {"-c:v", "libx264", "-c:a", "aac"});
     }},
    {"one_keyframe.ts", [](const fs::path& out) { make_long_gop_ts(out, 250); }},
    {"gop_2s.ts", [](const fs::path& out) { make_long_gop_ts(out, 50); }},
    {"no_duration.mpg",
     [](const fs::path& out) {
       make_with_sound(out, 10, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"});
       strip_timestamps(out);
     }},
    {"raw_video.mpg",
     [](const fs::path& out) {
       make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-c:v", "mpeg2video", "-f",
                   "mpeg2video", "file:" + out.string()});
     },
     0},
    // ffprobe guesses 0.02 s from the bit rate in its header.
    {"raw_mpeg1.mpg",
     [](const fs::path& out) {
       make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-c:v", "mpeg1video", "-b:v",
                   "1150k", "-f", "mpeg1video", "file:" + out.string()});
     },
     0},
    {"early_sound.mp4",
     [](const fs::path& out) {
       make_with_sound(out, 6, {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"});
     },
     6},
    {"early_sound.mpg",
     [](const fs::path& out) {
       make_with_sound(out, 6, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"});
     },
     6},
};

class RealMediaTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    source_ = temp_ / "in" / GetParam().name;
    fs::create_directories(source_.parent_path());
    GetParam().make(source_);
  }

  IpcClient start() {
    IpcOptions options;
    options.environment = {"XDG_DATA_HOME=" + (temp_ / "data").string()};
    return IpcClient(options);
  }

  // Whole: the streams asked for, the length asked for, starting together,
  // and decoded without an error.
  static void expect_whole(const fs::path& file, double length_s, bool audio, double lead_in_s = 0) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(fs::exists(file));
    const ReadBack read = read_back(file);
    ASSERT_TRUE(read.starts.contains("video"));
    EXPECT_EQ(read.starts.contains("audio"), audio);
    EXPECT_GE(read.duration, length_s - 0.5);
    EXPECT_LE(read.duration, length_s + lead_in_s + 0.5);
    if (audio && read.starts.contains("audio")) {
      EXPECT_NEAR(read.starts.at("video"), read.starts.at("audio"), 0.2) << "picture and sound start together";
    }
    EXPECT_EQ(decode_errors({file}), "");
  }

  TempDir temp_;
  fs::path source_;
};

TEST_P(RealMediaTest, ConvertsIntoEveryFormatWhole) {
  IpcClient ipc = start();
  for (const std::string format : {"mp4", "mov", "avi"}) {
    SCOPED_TRACE(format);
    const fs::path out = temp_ / ("convert-" + format);
    const Json reply = ipc.request("convert_and_move", Json{{"config", convert_config({source_}, out, format)}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(folder_names(out), std::vector<std::string>{fs::path(source_).stem().string() + "." + format});
    expect_whole(out / (source_.stem().string() + "." + format), 10.0, GetParam().sound_s > 0);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

// Near the start (1 to 4 s) and near the end (8 s to the end, asked to 14 s).
TEST_P(RealMediaTest, CutsNearTheStartAndTheEnd) {
  IpcClient ipc = start();
  for (const std::string format : {"mp4", "mov"}) {
    SCOPED_TRACE(format);
    const fs::path out = temp_ / ("cut-" + format);
    const Json reply = ipc.request(
        "cut_moments", cut_args("{moment_name}", format, out,
                                {moment(source_, 2.5, 1.5, 1.5, "start"), moment(source_, 9, 1, 5, "end")}));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_EQ(folder_names(out), (std::vector<std::string>{"end." + format, "start." + format}));
    // A copy may start at the keyframe before the window, at most half a
    // second before it: no edit list hides what lies before. Sound only
    // where the source's sound covers the window's start.
    expect_whole(out / ("start." + format), 3.0, GetParam().sound_s > 1, 0.5);
    expect_whole(out / ("end." + format), 2.0, GetParam().sound_s > 8, 0.5);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_P(RealMediaTest, PreviewsAsLongAsTheContent) {
  IpcClient ipc = start();
  const Json reply = ipc.request("prepare_preview", {{"inputPath", source_.string()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  expect_whole(reply["ok"].get<std::string>(), 10.0, false);
  EXPECT_EQ(ipc.finish(), 0);
}

// A window across the end of the sound keeps the part of it there is; one
// past it gives the picture alone.
TEST(RealMediaSound, ClipsKeepThePartOfTheSoundThereIs) {
  TempDir temp;
  const fs::path source = temp / "in" / "early_sound.mp4";
  fs::create_directories(source.parent_path());
  make_with_sound(source, 6, {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  IpcOptions options;
  options.environment = {"XDG_DATA_HOME=" + (temp / "data").string()};
  IpcClient ipc(options);
  for (const std::string format : {"mp4", "mov"}) {
    SCOPED_TRACE(format);
    const fs::path out = temp / ("cut-" + format);
    const Json reply = ipc.request(
        "cut_moments", cut_args("{moment_name}", format, out,
                                {moment(source, 5.5, 1, 1, "across"), moment(source, 7.5, 0.5, 1, "past")}));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_EQ(folder_names(out), (std::vector<std::string>{"across." + format, "past." + format}));
    const ReadBack across = read_back(out / ("across." + format));
    ASSERT_TRUE(across.starts.contains("video"));
    ASSERT_TRUE(across.starts.contains("audio"));
    EXPECT_NEAR(across.starts.at("video"), across.starts.at("audio"), 0.2);
    EXPECT_NEAR(across.duration, 2.0, 0.5);
    const ReadBack past = read_back(out / ("past." + format));
    EXPECT_TRUE(past.starts.contains("video"));
    EXPECT_FALSE(past.starts.contains("audio"));
    EXPECT_NEAR(past.duration, 1.5, 0.5);
    EXPECT_EQ(decode_errors({out / ("across." + format), out / ("past." + format)}), "");
  }
  EXPECT_EQ(ipc.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealMediaTest, ::testing::ValuesIn(kKinds), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
});

// --- stream copies that cannot be trusted -----------------------------------

// Ten seconds of MPEG-4 Part 2 and MP3 in AVI with a keyframe every 4 s.
void make_long_gop_avi(const fs::path& out) {
  make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "mpeg4", "-g", "100", "-c:a", "libmp3lame",
              "file:" + out.string()});
}

// 26 frames of MPEG-4 Part 2 with B-frames and a single keyframe in AVI:
// its index gives the frames no presentation time, and a copy of its start
// has no duration.
void make_tiny_mpeg4_avi(const fs::path& out) {
  make_video({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "26", "-c:v", "mpeg4", "-g", "300", "-bf",
              "2", "file:" + out.string()});
}

struct CopyCut {
  const char* name;
  void (*make)(const fs::path&);
  const char* format;
  double value, before, after;
  double length_s;  // of the window
  bool audio;
};

const CopyCut kCopyCuts[] = {
    {"false_sync.mp4", make_false_sync_mp4, "mp4", 2.3, 1.0, 1.0, 2.0, true},
    {"false_sync_to.mov", make_false_sync_mp4, "mov", 2.3, 1.0, 1.0, 2.0, true},
    {"long_gop.avi", make_long_gop_avi, "avi", 5.0, 1.5, 1.5, 3.0, true},
    {"tiny_mpeg4.avi", make_tiny_mpeg4_avi, "avi", 0.2, 0.2, 0.2, 0.4, false},
};

class CopyCutTest : public ::testing::TestWithParam<CopyCut> {
 protected:
  TempDir temp_;
};

// The clip holds what was asked: its picture decodes from its first packet,
// starts within half a second before the window and with the sound, and
// the whole clip decodes without a message.
TEST_P(CopyCutTest, ClipStartsOnTimeAndDecodes) {
  const CopyCut& row = GetParam();
  const std::string name = row.name;
  const fs::path source = temp_ / "in" / (name.substr(0, name.find('.')) + (name.ends_with(".avi") ? ".avi" : ".mp4"));
  fs::create_directories(source.parent_path());
  row.make(source);
  IpcOptions options;
  options.environment = {"XDG_DATA_HOME=" + (temp_ / "data").string()};
  IpcClient ipc(options);
  const fs::path out = temp_ / "out";
  const Json reply = ipc.request(
      "cut_moments", cut_args("clip", row.format, out, {moment(source, row.value, row.before, row.after, "m")}));
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(ipc.finish(), 0);
  ASSERT_EQ(folder_names(out), std::vector<std::string>{std::string("clip.") + row.format});
  const fs::path clip = out / (std::string("clip.") + row.format);
  const ReadBack read = read_back(clip);
  ASSERT_TRUE(read.starts.contains("video"));
  EXPECT_EQ(read.starts.contains("audio"), row.audio);
  EXPECT_GE(read.duration, row.length_s - 0.1);
  EXPECT_LE(read.duration, row.length_s + 0.5 + 0.1);
  EXPECT_NEAR(read.starts.at("video"), 0.0, 0.1) << "the picture starts with the clip";
  if (row.audio && read.starts.contains("audio")) {
    EXPECT_NEAR(read.starts.at("video"), read.starts.at("audio"), 0.1) << "picture and sound start together";
  }
  EXPECT_EQ(decode_errors({clip}), "");
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyCutTest, ::testing::ValuesIn(kCopyCuts), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
});

// --- picture shape and timing ------------------------------------------------
// Sources whose frame rate, picture size or joined timeline an output must
// keep: H.264 at steady and uneven rates copied into AVI (whose header
// states one rate and a frame count), a small odd-sized picture, and a
// recording joined from two whose clocks differ. Each goes through the jobs
// it concerns.

// What ffprobe reads of a file's first video stream; for AVI the rate and
// frame count are its header's. Frames are counted by decoding them.
struct PictureRead {
  double rate = 0;  // avg_frame_rate
  long long listed_frames = -1;
  long long decoded_frames = -1;
  int width = 0;
  int height = 0;
  double aspect = 0;  // display aspect ratio; an unknown pixel shape counts as square
};

double ratio_value(const std::string& text, char separator) {
  const auto at = text.find(separator);
  if (at == std::string::npos) return 0;
  const double num = std::stod(text.substr(0, at)), den = std::stod(text.substr(at + 1));
  return den > 0 ? num / den : 0;
}

PictureRead read_picture(const fs::path& file) {
  ChildCommand probe{bin_dir() / "ffprobe", {}};
  add_args(probe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=avg_frame_rate,nb_frames,nb_read_frames,width,height,sample_aspect_ratio", "-of", "json",
                   "file:" + file.string()});
  auto out = run_to_completion(probe);
  PictureRead result;
  if (!out || out->exit_code != 0) return result;
  const Json document = Json::parse(out->stdout_bytes, nullptr, false);
  if (document.is_discarded() || document.value("streams", Json::array()).empty()) return result;
  const Json& stream = document["streams"][0];
  const auto count = [&](const char* key) {
    return stream.contains(key) ? std::stoll(stream[key].get<std::string>()) : -1LL;
  };
  result.rate = ratio_value(stream.value("avg_frame_rate", ""), '/');
  result.listed_frames = count("nb_frames");
  result.decoded_frames = count("nb_read_frames");
  result.width = stream.value("width", 0);
  result.height = stream.value("height", 0);
  const double pixel = ratio_value(stream.value("sample_aspect_ratio", ""), ':');
  if (result.height > 0) result.aspect = (pixel > 0 ? pixel : 1.0) * result.width / result.height;
  return result;
}

std::vector<std::string> lavfi_source(const std::string& video, double seconds) {
  return {"-f", "lavfi",
          "-i", video,
          "-f", "lavfi",
          "-i", "sine=frequency=440:sample_rate=48000",
          "-t", std::to_string(seconds)};
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};

// Recordings of 4 s (30 fps, a keyframe every 2 s, B-frames), each clock
// starting at its offset, joined as cat joins them.
void join_recordings(const fs::path& out, std::initializer_list<int> offsets) {
  std::ofstream joined(out, std::ios::binary);
  for (const int offset : offsets) {
    const fs::path part = out.string() + "." + std::to_string(offset);
    std::vector<std::string> more = kX264;
    for (const char* arg : {"-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-output_ts_offset"}) {
      more.emplace_back(arg);
    }
    more.push_back(std::to_string(offset));
    more.insert(more.end(), {"-f", "mpegts"});
    make_with(part, lavfi_source("testsrc=size=640x360:rate=30", 4), more);
    std::ifstream in(part, std::ios::binary);
    joined << in.rdbuf();
    in.close();
    fs::remove(part);
  }
}

// Two recordings, the second's clock 7160 s behind the first's.
void make_joined_recordings(const fs::path& out) { join_recordings(out, {7200, 40}); }

enum class JobKind { Convert, Cut, Preview };

struct ShapeJob {
  JobKind kind;
  const char* format;  // none for a preview
};

struct ShapeSource {
  const char* name;
  void (*make)(const fs::path&);
  double length_s;
  // Its frames come at one rate, which every output then states, not only
  // AVI's header.
  bool steady;
  std::vector<ShapeJob> jobs;
};

const ShapeSource kShapes[] = {
    {"h264_30fps.mp4",
     [](const fs::path& out) { make_with(out, lavfi_source("testsrc=size=160x120:rate=30", 4), kX264); },
     4.0,
     true,
     {{JobKind::Convert, "avi"}, {JobKind::Cut, "avi"}}},
    {"h264_ntsc.mov",
     [](const fs::path& out) { make_with(out, lavfi_source("testsrc=size=160x120:rate=30000/1001", 4), kX264); },
     4.0,
     true,
     {{JobKind::Convert, "avi"}, {JobKind::Cut, "avi"}}},
    {"h264_25fps.ts",
     [](const fs::path& out) {
       std::vector<std::string> more = kX264;
       more.insert(more.end(), {"-f", "mpegts"});
       make_with(out, lavfi_source("testsrc=size=160x120:rate=25", 4), more);
     },
     4.0,
     true,
     {{JobKind::Convert, "avi"}, {JobKind::Cut, "avi"}}},
    // A second at 30 fps, then three at 10.
    {"h264_uneven.mp4",
     [](const fs::path& out) {
       std::vector<std::string> more = {"-vf", "select='lt(n\\,30)+not(mod(n\\,3))'", "-fps_mode", "vfr"};
       more.insert(more.end(), kX264.begin(), kX264.end());
       make_with(out, lavfi_source("testsrc=size=160x120:rate=30", 4), more);
     },
     4.0,
     false,
     {{JobKind::Convert, "avi"}, {JobKind::Cut, "avi"}, {JobKind::Convert, "mov"}}},
    {"odd_84x33.avi",
     [](const fs::path& out) {
       make_with(out, lavfi_source("testsrc=size=84x33:rate=25", 4), {"-c:v", "mpeg4", "-c:a", "libmp3lame"});
     },
     4.0,
     true,
     {{JobKind::Convert, "mp4"},
      {JobKind::Convert, "mov"},
      {JobKind::Convert, "avi"},
      {JobKind::Cut, "mp4"},
      {JobKind::Cut, "avi"},
      {JobKind::Preview, ""}}},
    {"joined_recordings.ts",
     make_joined_recordings,
     8.0,
     true,
     {{JobKind::Convert, "mp4"}, {JobKind::Convert, "mov"}, {JobKind::Convert, "avi"}, {JobKind::Cut, "avi"}}},
    // A clock back, then one ahead: two joins.
    {"three_recordings.ts",
     [](const fs::path& out) {
       join_recordings(out, {7200, 40, 900});
     },
     12.0,
     true,
     {{JobKind::Convert, "mp4"}, {JobKind::Convert, "mov"}}},
};

class PictureShapeTest : public ::testing::TestWithParam<ShapeSource> {
 protected:
  void SetUp() override {
    source_ = temp_ / "in" / GetParam().name;
    fs::create_directories(source_.parent_path());
    GetParam().make(source_);
    source_picture_ = read_picture(source_);
    ASSERT_GT(source_picture_.rate, 0);
    ASSERT_GT(source_picture_.aspect, 0);
  }

  // The output of one job: its file, how long it must be (and how much
  // earlier a copy may start), and whether it has sound.
  struct Made {
    fs::path file;
    double length_s = 0;
    double lead_in_s = 0;
    bool audio = true;
  };

  Made run(IpcClient& ipc, const ShapeJob& job, int number) {
    const fs::path out = temp_ / ("out-" + std::to_string(number));
    const std::string format = job.format;
    switch (job.kind) {
      case JobKind::Convert: {
        const Json reply = ipc.request("convert_and_move", Json{{"config", convert_config({source_}, out, format)}});
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        return {out / (source_.stem().string() + "." + format), GetParam().length_s, 0, true};
      }
      case JobKind::Cut: {
        const Json reply = ipc.request("cut_moments", cut_args("clip", format, out, {moment(source_, 2, 1, 1, "m")}));
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        // A copy may start at the keyframe before the window, as far back
        // as the file's start.
        return {out / ("clip." + format), 2.0, 1.0, true};
      }
      case JobKind::Preview: {
        const Json reply = ipc.request("prepare_preview", {{"inputPath", source_.string()}});
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        return {reply.value("ok", std::string()), GetParam().length_s, 0, false};
      }
    }
    return {};
  }

  void expect_shape(const Made& made, const ShapeJob& job) {
    ASSERT_TRUE(fs::exists(made.file));
    const ReadBack read = read_back(made.file);
    ASSERT_TRUE(read.starts.contains("video"));
    EXPECT_EQ(read.starts.contains("audio"), made.audio);
    EXPECT_GE(read.duration, made.length_s - 0.5);
    EXPECT_LE(read.duration, made.length_s + made.lead_in_s + 0.5);
    if (made.audio && read.starts.contains("audio")) {
      EXPECT_NEAR(read.starts.at("video"), read.starts.at("audio"), 0.2) << "picture and sound start together";
    }
    const PictureRead picture = read_picture(made.file);
    EXPECT_NEAR(picture.aspect, source_picture_.aspect, 0.01 * source_picture_.aspect) << "display aspect ratio";
    if (job.kind != JobKind::Preview) {
      // An even size for H.264, one line or column less at most.
      EXPECT_LE(source_picture_.width - picture.width, 1);
      EXPECT_LE(source_picture_.height - picture.height, 1);
      EXPECT_GE(source_picture_.width, picture.width);
      EXPECT_GE(source_picture_.height, picture.height);
    }
    const bool avi = std::string_view(job.format) == "avi";
    if (avi || (GetParam().steady && job.kind != JobKind::Preview)) {
      EXPECT_NEAR(picture.rate, source_picture_.rate, 0.01 * source_picture_.rate) << "frame rate";
    }
    if (avi) {
      EXPECT_NEAR(static_cast<double>(picture.listed_frames), static_cast<double>(picture.decoded_frames), 1.0)
          << "the frames the header lists are the frames there are";
    }
    EXPECT_EQ(decode_errors({made.file}), "");
  }

  TempDir temp_;
  fs::path source_;
  PictureRead source_picture_;
};

TEST_P(PictureShapeTest, EveryJobKeepsRateSizeAndTimeline) {
  IpcOptions options;
  options.environment = {"XDG_DATA_HOME=" + (temp_ / "data").string()};
  IpcClient ipc(options);
  int number = 0;
  for (const ShapeJob& job : GetParam().jobs) {
    const std::string what = job.kind == JobKind::Convert ? "convert" : job.kind == JobKind::Cut ? "cut" : "preview";
    SCOPED_TRACE(what + " " + job.format);
    expect_shape(run(ipc, job, ++number), job);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureShapeTest, ::testing::ValuesIn(kShapes), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
});

}  // namespace
}  // namespace torvel::testing
