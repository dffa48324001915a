// Sources as cameras, phones and editing tools write them, through
// conversion, cutting and previews with the real ffmpeg: a timecode track, a
// display matrix, an edit list, an odd picture size, no video at all, a
// recording date. Every output is read back with ffprobe and decoded whole.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "ipc_client.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCreationTag = "2024-03-05T14:07:12.000000Z";

// What ffprobe reads back from an output.
struct Reading {
  double duration = 0;
  std::map<std::string, std::string> tags;  // the container's
  bool video = false;
  bool audio = false;
  int width = 0;  // as shown: turned by the display matrix
  int height = 0;
  int rotation = 0;
  std::vector<double> start_times;  // of every stream
};

Reading read_back(const fs::path& file) {
  ChildCommand probe{bin_dir() / "ffprobe", {}};
  add_args(probe, {"-v", "error", "-print_format", "json", "-show_entries",
                   "format=duration:format_tags:stream=codec_type,width,height,start_time:stream_side_data=rotation",
                   "file:" + file.string()});
  auto out = run_to_completion(probe);
  Reading reading;
  EXPECT_TRUE(out && out->exit_code == 0) << file << ": " << (out ? out->stderr_bytes : out.error());
  if (!out || out->exit_code != 0) return reading;
  const Json json = Json::parse(out->stdout_bytes);
  const Json& format = json.at("format");
  reading.duration = std::stod(format.value("duration", "0"));
  const Json tags = format.value("tags", Json::object());
  for (const auto& [key, value] : tags.items()) reading.tags[key] = value;
  for (const Json& stream : json.value("streams", Json::array())) {
    const std::string type = stream.value("codec_type", "");
    if (stream.contains("start_time"))
      reading.start_times.push_back(std::stod(stream["start_time"].get<std::string>()));
    if (type == "audio") reading.audio = true;
    if (type != "video" || reading.video) continue;
    reading.video = true;
    reading.width = stream.value("width", 0);
    reading.height = stream.value("height", 0);
    for (const Json& side : stream.value("side_data_list", Json::array())) {
      reading.rotation = ((side.value("rotation", 0) % 360) + 360) % 360;
    }
    if (reading.rotation == 90 || reading.rotation == 270) std::swap(reading.width, reading.height);
  }
  return reading;
}

struct SourceKind {
  const char* file;
  std::function<void(const fs::path&)> make;
  bool refused = false;  // no video stream
  bool creation_tag = false;
  // The longest stretch between two keyframes, which a stream-copied clip
  // may start earlier by.
  double keyframe_interval_s = 1.0;
  // How far into the file's duration its first frame comes: a copy into
  // another container starts at that frame; one into the same may keep it.
  double late_start_s = 0.0;
  friend void PrintTo(const SourceKind& kind, std::ostream* os) { *os << kind.file; }
};

std::vector<std::string> lavfi_av(const std::string& size, const std::string& seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine", "-t", seconds};
}

std::vector<std::string> h264_aac(int gop) {
  return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", std::to_string(gop), "-c:a", "aac"};
}

void make(const std::vector<std::vector<std::string>>& parts, const fs::path& out) {
  std::vector<std::string> args;
  for (const auto& part : parts) args.insert(args.end(), part.begin(), part.end());
  args.push_back("file:" + out.string());
  make_video(args);
}

// A copy of `from` made by a stream-copy tool with `options` before the
// output.
void copy_with(const fs::path& from, const std::vector<std::string>& before_input,
               const std::vector<std::string>& options, const fs::path& out) {
  std::vector<std::string> args = before_input;
  args.insert(args.end(), {"-i", "file:" + from.string(), "-c", "copy"});
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("file:" + out.string());
  make_video(args);
}

const SourceKind kKinds[] = {
    {.file = "timecode.mov",
     .make =
         [](const fs::path& out) {
           make({lavfi_av("160x120", "4"), h264_aac(25), {"-timecode", "01:00:00:00"}}, out);
         }},
    {.file = "rotated.mp4",
     .make =
         [](const fs::path& out) {
           const fs::path plain = out.parent_path() / "plain-for-rotation.mp4";
           make({lavfi_av("160x120", "4"), h264_aac(25)}, plain);
           copy_with(plain, {}, {"-metadata:s:v:0", "rotate=90"}, out);
           fs::remove(plain);
         }},
    {.file = "trimmed.mp4",
     .make =
         [](const fs::path& out) {
           // Keyframes every 2 s; the cut at 3.3 s keeps 1.3 s before it
           // and an edit list that hides them.
           const fs::path whole = out.parent_path() / "whole-for-trim.mp4";
           make({lavfi_av("160x120", "8"), h264_aac(50)}, whole);
           copy_with(whole, {"-ss", "3.3"}, {}, out);
           fs::remove(whole);
         },
     .keyframe_interval_s = 2.0},
    {.file = "late.mp4",
     .make =
         [](const fs::path& out) {
           make({lavfi_av("160x120", "4"), h264_aac(25), {"-output_ts_offset", "10"}}, out);
         },
     .late_start_s = 10.0},
    {.file = "odd.avi",
     .make =
         [](const fs::path& out) {
           make({lavfi_av("321x241", "3"), {"-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame"}}, out);
         }},
    {.file = "sound.mp4",
     .make =
         [](const fs::path& out) {
           make({{"-f", "lavfi", "-i", "sine", "-t", "2", "-c:a", "aac"}}, out);
         },
     .refused = true},
    {.file = "dated.mov",
     .make =
         [](const fs::path& out) {
           make({lavfi_av("160x120", "3"), h264_aac(25), {"-metadata", std::string("creation_time=") + kCreationTag}},
                out);
         },
     .creation_tag = true},
};

class SourceKinds : public ::testing::TestWithParam<SourceKind> {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "in");
    GetParam().make(source);
    if (!GetParam().refused) original = read_back(source);
  }

  IpcClient start() {
    IpcOptions options;
    options.environment = {"XDG_DATA_HOME=" + (temp / "data").string()};
    return IpcClient(options);
  }

  // What every output holds: the source's streams, shown the same way up and
  // the same size (an odd side one line or column less), starting at 0,
  // lasting from `min_s` to `max_s`, and decoding without an error.
  // `late`: the source's late first frame, which the output may start at or
  // leave out.
  void expect_whole(const fs::path& output, double min_s, double max_s, bool same_streams = true, double late = 0.0) {
    SCOPED_TRACE(output.filename().string());
    ASSERT_TRUE(fs::exists(output));
    const Reading out = read_back(output);
    EXPECT_TRUE(out.video);
    if (same_streams) {
      EXPECT_EQ(out.audio, original.audio);
    }
    EXPECT_GE(out.duration, min_s - late - 0.15);
    EXPECT_LE(out.duration, max_s + 0.15);
    for (const double start : out.start_times) {
      EXPECT_GE(start, -0.05);
      EXPECT_LE(start, late + 0.1);
    }
    if (same_streams) {
      EXPECT_NEAR(out.width, original.width, 1);
      EXPECT_NEAR(out.height, original.height, 1);
    } else {
      // A preview is scaled: only which way up it is shows.
      EXPECT_EQ(out.width > out.height, original.width > original.height) << out.width << "x" << out.height;
    }
    EXPECT_EQ(decode_errors({output}), "");
  }

  fs::path only_output(const fs::path& folder) {
    const auto names = folder_names(folder);
    EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    return names.empty() ? fs::path() : folder / names.front();
  }

  TempDir temp;
  fs::path source = temp / "in" / GetParam().file;
  Reading original;
};

TEST_P(SourceKinds, ConvertsIntoEveryFormatWhole) {
  const SourceKind& kind = GetParam();
  IpcClient ipc = start();
  for (const std::string format : {"mp4", "mov", "avi"}) {
    SCOPED_TRACE(format);
    const fs::path out = temp / ("out-" + format);
    const Json reply = ipc.request("convert_and_move", Json{{"config", convert_config({source}, out, format)}});
    if (kind.refused) {
      EXPECT_EQ(reply.value("err", ""), std::string("No video stream in ") + kind.file) << reply.dump();
      EXPECT_EQ(folder_names(out), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const fs::path output = only_output(out);
    expect_whole(output, original.duration, original.duration, true, kind.late_start_s);
    if (kind.creation_tag) {
      EXPECT_EQ(read_back(output).tags[format == "avi" ? "date" : "creation_time"], kCreationTag);
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_P(SourceKinds, CutsNearTheStartAndNearTheEndWhole) {
  const SourceKind& kind = GetParam();
  // Moments are times from the first frame; the one near the end asks for
  // more than is left, so its clip ends with the video.
  const double length = kind.refused ? 2.0 : original.duration - kind.late_start_s;
  IpcClient ipc = start();
  for (const std::string format : {"mp4", "mov", "avi"}) {
    SCOPED_TRACE(format);
    const fs::path out = temp / ("clips-" + format);
    const Json reply =
        ipc.request("cut_moments",
                    cut_args("{moment_number}", format, out,
                             {moment(source, 1.0, 1.0, 1.0, "start"), moment(source, length - 0.5, 1.5, 3.0, "end")}));
    if (kind.refused) {
      EXPECT_EQ(reply.value("err", ""), std::string("No video stream in ") + kind.file) << reply.dump();
      EXPECT_EQ(folder_names(out), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_EQ(folder_names(out), (std::vector<std::string>{"1." + format, "2." + format}));
    // A stream copy starts at the keyframe before the window.
    expect_whole(out / ("1." + format), 2.0, 2.0 + kind.keyframe_interval_s);
    expect_whole(out / ("2." + format), 2.0, 2.0 + kind.keyframe_interval_s);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_P(SourceKinds, Previews) {
  const SourceKind& kind = GetParam();
  IpcClient ipc = start();
  const Json reply = ipc.request("prepare_preview", {{"inputPath", source.string()}});
  if (kind.refused) {
    EXPECT_EQ(reply.value("err", ""), std::string("No video stream in ") + kind.file) << reply.dump();
    const auto finished = ipc.events_named("preview:finish");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["payload"].value("error", ""), reply.value("err", ""));
  } else {
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    expect_whole(reply["ok"].get<std::string>(), original.duration, original.duration, false, kind.late_start_s);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SourceKinds, ::testing::ValuesIn(kKinds), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
});

}  // namespace
}  // namespace torvel::testing
