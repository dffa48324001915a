// Tools that stop working: the real ffmpeg, slowed to its input's own pace
// (-re) so that a pass lasts longer than the stall limit, stopped with
// SIGSTOP while it writes. torvel-ipc runs with a stall limit of 1.5 s.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "ipc_client.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStalled = "ffmpeg stopped responding: no sign of work for 1500 ms";

// A tools folder whose ffmpeg logs the pid of every pass (a run with an
// input) and runs the real one at the input's pace; ffprobe is the real one.
fs::path slowed_tools(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path real = bin_dir() / "ffmpeg";
  std::ofstream(dir / "ffmpeg") << "#!/bin/sh\ncase \" $* \" in *\" -i \"*) echo $$ >> '" << (dir / "pids").string()
                                << "'; exec '" << real.string() << "' -re \"$@\";; esac\nexec '" << real.string()
                                << "' \"$@\"\n";
  ::chmod((dir / "ffmpeg").c_str(), 0755);
  fs::create_symlink(bin_dir() / "ffprobe", dir / "ffprobe");
  return dir;
}

std::vector<int> pids_in(const fs::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

std::map<std::string, std::uintmax_t> sizes(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const auto size = entry.file_size(error);
    if (!error) found[entry.path().filename().string()] = size;
  }
  return found;
}

// Waits (up to a minute) for pass `pass` (from 1) to start and then for a
// file in `dir` to grow; its pid, or 0.
int wait_for_writing_pass(const fs::path& pids, std::size_t pass, const fs::path& dir) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  int pid = 0;
  while (pid == 0 && std::chrono::steady_clock::now() < until) {
    const auto all = pids_in(pids);
    if (all.size() >= pass) pid = all[pass - 1];
    std::this_thread::sleep_for(5ms);
  }
  const auto before = sizes(dir);
  while (pid != 0 && std::chrono::steady_clock::now() < until) {
    for (const auto& [name, size] : sizes(dir)) {
      const auto was = before.find(name);
      if (size > (was == before.end() ? 0 : was->second)) return pid;
    }
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

TEST(StalledTool, AStoppedFfmpegFailsItsJobAndASlowOneFinishes) {
  TempDir temp;
  const fs::path tools = slowed_tools(temp / "tools");
  // Three seconds at about 2 Mbit/s: a pass reads and writes all the time.
  make_video({"-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine",
              "-t",
              "3",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-b:v",
              "2M",
              "-g",
              "25",
              "-c:a",
              "aac",
              "file:" + (temp / "a.mov").string()});
  make_video({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine", "-t", "3", "-c:v",
              "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-f", "mpegts", "file:" + (temp / "a.ts").string()});
  const fs::path data = temp / "data";
  const fs::path previews = data / "com.nordekt.torvel" / "video_previews";
  const struct {
    const char* name;
    std::string cmd;
    Json args;
    fs::path written;  // where the passes write
    std::size_t stop;  // the pass stopped (from 1); 0: none
  } cases[] = {
      {"convert, re-encode", "convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / "c1", "mp4")}},
       temp / "c1", 1},
      {"convert, the silent remux pass", "convert_and_move",
       Json{{"config", convert_config({temp / "a.mov"}, temp / "c2", "mp4")}}, temp / "c2", 2},
      {"cut", "cut_moments", cut_args("clip", "mp4", temp / "k1", {moment(temp / "a.mov", 1.5, 1, 1, "")}), temp / "k1",
       1},
      {"preview", "prepare_preview", Json{{"inputPath", (temp / "a.mov").string()}}, previews, 1},
      {"convert, slow but working", "convert_and_move",
       Json{{"config", convert_config({temp / "a.mov"}, temp / "c3", "mp4")}}, temp / "c3", 0},
      {"preview, slow but working", "prepare_preview", Json{{"inputPath", (temp / "a.mov").string()}}, previews, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools / "pids");
    IpcClient ipc(IpcOptions{
        .tools_dir = tools, .environment = {"XDG_DATA_HOME=" + data.string()}, .args = {"--stall-limit", "1500"}});
    const int id = ipc.call(c.cmd, c.args);
    int stopped = 0;
    if (c.stop > 0) {
      stopped = wait_for_writing_pass(tools / "pids", c.stop, c.written);
      ASSERT_GT(stopped, 0);
      ::kill(stopped, SIGSTOP);
    }
    const Json reply = ipc.wait_reply(id);
    if (c.stop > 0) {
      EXPECT_EQ(reply.value("err", ""), kStalled) << reply.dump();
      EXPECT_NE(::kill(stopped, 0), 0);  // killed and reaped, not left stopped
      // Nothing of the stopped pass is left where it wrote.
      if (c.written != previews) {
        EXPECT_EQ(folder_names(c.written), std::vector<std::string>{});
      }
    } else {
      EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    }
    EXPECT_EQ(ipc.finish(), 0);
  }
}

// The limits are whole milliseconds above 0; anything else is refused with
// the usage text, as an unknown argument is.
TEST(StalledTool, TheTestLimitsOfTorvelIpcTakeWholeMilliseconds) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--stall-limit", "1500", "--run-limit", "20000"}, 0},
      {{"--stall-limit", "0"}, 2},
      {{"--stall-limit", "-5"}, 2},
      {{"--stall-limit", "1.5"}, 2},
      {{"--run-limit", "5s"}, 2},
      {{"--run-limit", ""}, 2},
      {{"--stall-limit"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    IpcClient ipc(IpcOptions{.tools_dir = std::nullopt, .environment = {}, .args = c.args});
    EXPECT_EQ(ipc.finish(), c.code);
  }
}

}  // namespace
}  // namespace torvel::testing
