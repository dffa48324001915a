// prepare_preview through torvel-ipc with the real ffmpeg and ffprobe and a
// private XDG_DATA_HOME. ffmpeg is reached through a small wrapper that logs
// every run, so a test can tell which passes ran (and that none ran).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_client.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::bin_dir;
using testing::IpcClient;
using testing::IpcOptions;
using testing::Json;
using testing::make_video;
using testing::TempDir;
using testing::write_file;

class PreviewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools_);
    write_file(tools_ / "ffprobe", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + probe_log_.string() + "'\nexec '" +
                                       (bin_dir() / "ffprobe").string() + "' \"$@\"\n");
    fs::permissions(tools_ / "ffprobe", fs::perms::owner_all);
    write_file(probe_log_, "");
    // Logs the arguments of each run; refuses pass 1 (the Matroska
    // intermediate) while `refuse_pass_one_` exists; otherwise runs ffmpeg.
    write_file(tools_ / "ffmpeg",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$*\" >> '" +
                   log_.string() +
                   "'\n"
                   "case \" $* \" in *\" matroska \"*)\n"
                   "  if [ -e '" +
                   refuse_pass_one_.string() +
                   "' ]; then\n"
                   "    echo 'pass 1 refused' >&2; exit 1\n"
                   "  fi;;\n"
                   "esac\n"
                   "exec '" +
                   (bin_dir() / "ffmpeg").string() + "' \"$@\"\n");
    fs::permissions(tools_ / "ffmpeg", fs::perms::owner_all);
    write_file(log_, "");
  }

  IpcClient start() {
    IpcOptions options;
    options.tools_dir = tools_;
    options.environment = {"XDG_DATA_HOME=" + (temp_ / "data").string()};
    return IpcClient(options);
  }

  fs::path previews() const { return temp_ / "data" / "com.nordekt.torvel" / "video_previews"; }

  // The encoding and remux runs so far (the encoder listing left out).
  std::vector<std::string> runs() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("-encoders") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // The ffprobe runs so far.
  std::size_t probes() const {
    std::ifstream in(probe_log_);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  std::vector<std::string> folder_names() const { return testing::folder_names(previews()); }

  // A playable H.264 preview, video only, at most 720 lines with even sides,
  // 24 frames per second.
  void expect_playable_preview(const fs::path& path, int expected_width, int expected_height) {
    ChildCommand probe{bin_dir() / "ffprobe", {}};
    add_args(probe, {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,r_frame_rate", "-of",
                     "json", "file:" + path.string()});
    auto out = run_to_completion(probe);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->exit_code, 0) << out->stderr_bytes;
    const Json streams = Json::parse(out->stdout_bytes).at("streams");
    ASSERT_EQ(streams.size(), 1u) << streams.dump();
    const Json& video = streams[0];
    EXPECT_EQ(video.at("codec_type"), "video");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("r_frame_rate"), "24/1");
    const int width = video.at("width"), height = video.at("height");
    EXPECT_LE(height, 720);
    EXPECT_EQ(width % 2, 0);
    EXPECT_EQ(height % 2, 0);
    EXPECT_EQ(width, expected_width);
    EXPECT_EQ(height, expected_height);

    // Decodes to the end without an error.
    ChildCommand decode{bin_dir() / "ffmpeg", {}};
    add_args(decode, {"-v", "error", "-nostdin", "-i", "file:" + path.string(), "-f", "null", "-"});
    auto decoded = run_to_completion(decode);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->exit_code, 0);
    EXPECT_EQ(decoded->stderr_bytes, "");
  }

  // One request that must succeed; its path, checked against the event.
  fs::path prepare(IpcClient& ipc, const fs::path& source) {
    const Json reply = ipc.request("prepare_preview", {{"inputPath", source.string()}});
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    if (!reply.contains("ok")) return {};
    const fs::path path = reply.at("ok").get<std::string>();
    EXPECT_EQ(path.parent_path(), previews());
    bool announced = false;
    for (const auto& event : ipc.events_named("preview:finish")) {
      const Json& payload = event.at("payload");
      if (payload.value("path", "") == path.string()) {
        announced = true;
        EXPECT_EQ(payload.at("ok"), true);
        EXPECT_EQ(payload.at("cancelled"), false);
        EXPECT_FALSE(payload.contains("job_id"));
        EXPECT_TRUE(payload.at("elapsed_ms").is_number());
      }
    }
    EXPECT_TRUE(announced) << "no preview:finish for " << path;
    return path;
  }

  void make_ts(const fs::path& out, const std::string& size) {
    make_video({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine", "-t", "2",
                "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts", "file:" + out.string()});
  }

  TempDir temp_;
  fs::path tools_ = temp_ / "tools";
  fs::path log_ = temp_ / "ffmpeg.log";
  fs::path probe_log_ = temp_ / "ffprobe.log";
  fs::path refuse_pass_one_ = temp_ / "refuse-pass-1";
};

bool has_arg(const std::string& run, const std::string& args) {
  return (" " + run + " ").find(" " + args + " ") != std::string::npos;
}

// A landscape mp4 and a portrait one whose 720-line width would be 405 (odd,
// which the encoder refuses): each gets one direct pass and a preview with
// even sides.
TEST_F(PreviewE2E, PlainSourcesGetOneDirectPass) {
  const struct {
    const char* name;
    const char* size;
    int width, height;
  } cases[] = {
      {"landscape.mp4", "160x120", 960, 720},
      {"portrait.mp4", "180x320", 404, 720},
  };
  IpcClient ipc = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(log_, "");
    const fs::path source = temp_ / c.name;
    make_video({"-f", "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=25", "-f", "lavfi", "-i", "sine",
                "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "file:" + source.string()});
    const fs::path preview = prepare(ipc, source);
    const std::string stem = fs::path(c.name).stem().string();
    EXPECT_TRUE(preview.filename().string().starts_with("preview_" + stem + "_")) << preview;
    EXPECT_EQ(preview.filename().string().size(), std::string("preview_").size() + stem.size() + 1 + 16 + 4);
    expect_playable_preview(preview, c.width, c.height);

    const auto passes = runs();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(has_arg(passes[0], "-f mp4"));
    EXPECT_FALSE(has_arg(passes[0], "-t")) << "a plain source never gets a duration limit";
    EXPECT_FALSE(has_arg(passes[0], "-fflags")) << "nor the tolerant input options";
  }
  EXPECT_EQ(folder_names().size(), 2u) << "no partial or other file left behind";
}

// Pass 1 never enlarges the picture, so the preview keeps the source's size.
TEST_F(PreviewE2E, TransportStreamGetsTwoPasses) {
  const fs::path source = temp_ / "camera.ts";
  make_ts(source, "320x240");
  IpcClient ipc = start();
  const fs::path preview = prepare(ipc, source);
  expect_playable_preview(preview, 320, 240);

  const auto passes = runs();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_TRUE(has_arg(passes[0], "-f matroska"));
  EXPECT_TRUE(has_arg(passes[0], "-fflags +genpts+discardcorrupt+igndts"));
  EXPECT_TRUE(passes[0].find(" -t 2.") != std::string::npos) << passes[0];
  EXPECT_TRUE(has_arg(passes[1], "-c copy"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{preview.filename().string()}) << "the intermediate is removed";
}

// A damaged stream whose first pass fails: one tolerant direct pass makes the
// preview. (ffmpeg gets through damage in pass 1 as well as in the fallback,
// so the wrapper refuses pass 1 here.)
TEST_F(PreviewE2E, DamagedTransportStreamFallsBackToOneTolerantPass) {
  const fs::path clean = temp_ / "clean.ts";
  make_ts(clean, "320x240");
  std::string bytes = testing::read_file(clean);
  // Garbled packets in the middle third, and cut short mid-packet.
  const std::size_t n = bytes.size();
  for (std::size_t packet = n / 3 / 188 * 188; packet < 2 * n / 3; packet += 188 * 7) {
    for (std::size_t i = packet + 4; i < packet + 188; ++i) bytes[i] = static_cast<char>(bytes[i] ^ (i * 37));
  }
  bytes.resize(n * 3 / 4 + 77);
  const fs::path source = temp_ / "damaged.ts";
  write_file(source, bytes);
  write_file(refuse_pass_one_, "");

  IpcClient ipc = start();
  const fs::path preview = prepare(ipc, source);
  expect_playable_preview(preview, 960, 720);

  const auto passes = runs();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_TRUE(has_arg(passes[0], "-f matroska"));
  EXPECT_TRUE(has_arg(passes[1], "-f mp4"));
  EXPECT_TRUE(has_arg(passes[1], "-err_detect ignore_err"));
  EXPECT_TRUE(passes[1].find(" -t ") != std::string::npos) << passes[1];
  EXPECT_EQ(folder_names(), std::vector<std::string>{preview.filename().string()});
}

// A transport stream's source is read twice (its probe and its packet
// listing) and made in two passes; a cache hit of either starts no tool.
TEST_F(PreviewE2E, SecondRequestAnswersFromTheCache) {
  const struct {
    const char* name;
    std::size_t reads;   // ffprobe runs a generation reads the source with
    std::size_t passes;  // ffmpeg runs a generation takes
  } cases[] = {
      {"clip.mp4", 1, 1},
      {"clip.ts", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(log_, "");
    write_file(probe_log_, "");
    const fs::path source = temp_ / c.name;
    if (fs::path(c.name).extension() == ".ts") {
      make_ts(source, "160x120");
    } else {
      testing::make_small_mp4(source);
    }
    IpcClient ipc = start();
    const fs::path first = prepare(ipc, source);
    ASSERT_EQ(runs().size(), c.passes);
    // The source's reads; the preview is read back in the program.
    EXPECT_EQ(probes(), c.reads);
    struct stat before {};
    ASSERT_EQ(::stat(first.c_str(), &before), 0);

    const fs::path second = prepare(ipc, source);
    EXPECT_EQ(second, first);
    EXPECT_EQ(runs().size(), c.passes) << "no ffmpeg for a cached preview";
    EXPECT_EQ(probes(), c.reads) << "no ffprobe for a cached preview of an unchanged source";
    struct stat after {};
    ASSERT_EQ(::stat(second.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ipc.events_named("preview:finish").size(), 2u);

    // A new last-write second makes a new key and a new preview.
    timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const fs::path third = prepare(ipc, source);
    EXPECT_NE(third, first);
    EXPECT_EQ(runs().size(), 2 * c.passes);
    EXPECT_EQ(probes(), 2 * c.reads) << "a touched source is read again";
  }
}

TEST_F(PreviewE2E, ConcurrentRequestsRunOneGeneration) {
  const fs::path source = temp_ / "clip.mp4";
  testing::make_small_mp4(source);
  IpcClient ipc = start();
  const int a = ipc.call("prepare_preview", {{"inputPath", source.string()}});
  const int b = ipc.call("prepare_preview", {{"inputPath", source.string()}});
  const Json first = ipc.wait_reply(a);
  const Json second = ipc.wait_reply(b);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(first.at("ok"), second.at("ok"));
  EXPECT_EQ(runs().size(), 1u);
  const auto events = ipc.events_named("preview:finish");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_EQ(event.at("payload").at("ok"), true);
}

void set_age(const fs::path& path, long seconds_ago) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A lock on a file, as a preview running in another program holds it.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldFile() { ::close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_;
};

// The 48-hour rule takes old previews and partial previews, never an
// intermediate, however old (this one is in use).
TEST_F(PreviewE2E, OldPreviewsAreCleanedAwayButIntermediatesStay) {
  fs::create_directories(previews());
  const long over_two_days = 172'800 + 120;
  const char* old_preview = "preview_old_00000000000000aa.mp4";
  const char* old_partial = "preview_old_00000000000000aa.part.mp4";
  const char* young_preview = "preview_young_00000000000000bb.mp4";
  const char* old_intermediate = "intermediate_old_00000000000000cc.mkv";
  for (const char* name : {old_preview, old_partial, young_preview, old_intermediate}) {
    write_file(previews() / name, "x");
  }
  set_age(previews() / old_preview, over_two_days);
  set_age(previews() / old_partial, over_two_days);
  set_age(previews() / young_preview, 172'800 - 600);
  set_age(previews() / old_intermediate, over_two_days);
  const HeldFile in_use(previews() / old_intermediate);

  const fs::path source = temp_ / "clip.mp4";
  testing::make_small_mp4(source);
  IpcClient ipc = start();
  const fs::path preview = prepare(ipc, source);

  std::vector<std::string> expected = {old_intermediate, preview.filename().string(), young_preview};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(), expected);
}

// Partial previews and intermediates of other sources that no running
// preview holds (a killed program's) go with the next preview, however
// young; those another program holds stay, and so do names that are not
// the previews' own.
TEST_F(PreviewE2E, StaleTemporariesOfOtherSourcesGoAndHeldOnesStay) {
  fs::create_directories(previews());
  const std::vector<std::string> stale = {"intermediate_gone_00000000000000d1.mkv",
                                          "preview_gone_00000000000000d1.part.mp4"};
  const std::vector<std::string> held = {"intermediate_busy_00000000000000e2.mkv",
                                         "preview_busy_00000000000000e2.part.mp4"};
  const std::vector<std::string> others = {"intermediate_gone_00000000000000D1.mkv",
                                           "intermediate_gone_00000000000000d1.MKV", "preview_gone.part.mp4",
                                           "preview_gone_00000000000000d1.mp4", "notes.txt"};
  for (const auto* names : {&stale, &held, &others}) {
    for (const std::string& name : *names) write_file(previews() / name, "written by a pass");
  }
  const HeldFile first(previews() / held[0]);
  const HeldFile second(previews() / held[1]);

  const fs::path source = temp_ / "clip.mp4";
  testing::make_small_mp4(source);
  IpcClient ipc = start();
  const fs::path preview = prepare(ipc, source);

  std::vector<std::string> expected = held;
  expected.insert(expected.end(), others.begin(), others.end());
  expected.push_back(preview.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(), expected);
  for (const std::string& name : held) EXPECT_EQ(testing::read_file(previews() / name), "written by a pass");
}

TEST_F(PreviewE2E, MissingInputAnswersInputFileNotFound) {
  fs::create_directories(temp_ / "folder.mp4");
  IpcClient ipc = start();
  for (const fs::path& input : {temp_ / "absent.mp4", temp_ / "folder.mp4"}) {
    SCOPED_TRACE(input);
    const Json reply = ipc.request("prepare_preview", {{"inputPath", input.string()}});
    EXPECT_EQ(reply.value("err", ""), "Input file not found");
  }
  const auto events = ipc.events_named("preview:finish");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    const Json& payload = event.at("payload");
    EXPECT_EQ(payload.at("ok"), false);
    EXPECT_EQ(payload.at("cancelled"), false);
    EXPECT_EQ(payload.at("error"), "Input file not found");
    EXPECT_TRUE(payload.at("elapsed_ms").is_number());
    EXPECT_EQ(payload.size(), 4u) << payload.dump();
  }
  EXPECT_TRUE(runs().empty());
}

// A name near the file system's limit: the preview's and the intermediate's
// names are shortened at a character boundary and the preview is made.
TEST_F(PreviewE2E, VeryLongNamesAreShortened) {
  std::string name = "a";
  for (int i = 0; i < 120; ++i) name += "\xc3\xa9";  // 241 bytes
  const fs::path source = temp_ / (name + ".ts");
  make_ts(source, "160x120");
  IpcClient ipc = start();
  const fs::path preview = prepare(ipc, source);
  ASSERT_FALSE(preview.empty());
  const std::string file = preview.filename().string();
  EXPECT_LE(file.size(), 255u);
  EXPECT_TRUE(file.starts_with("preview_" + name.substr(0, 221))) << file;
  expect_playable_preview(preview, 160, 120);
  const auto passes = runs();
  ASSERT_EQ(passes.size(), 2u) << "pass 1 could write its intermediate";
  EXPECT_TRUE(has_arg(passes[1], "-c copy"));
}

}  // namespace
}  // namespace torvel
