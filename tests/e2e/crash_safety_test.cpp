// After a kill or a crash: a final name only ever holds a whole file, the
// tool children die with the program, and what a dead job left is cleared by
// the next one writing into the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "fake_tool/fake_tools.h"
#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file may exist before the tool has written its line.
pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

// Waits up to a minute for an orphan handed to this process (the reaper).
bool reaped_within_a_minute(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  return false;
}

// A kill of the program in the middle of a re-encode and of a plain copy:
// the tool child dies with it, nothing has the output's name, and the next
// job clears the leftovers and takes the name.
TEST(CrashSafety, AKilledJobLeavesNoFileUnderTheFinalNameAndTheNextJobClearsUp) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path out = temp / "out";
  make_video(temp / "a.ts", "mpeg2video", "mp2", "mpegts");
  // The real ffprobe; an ffmpeg that writes part of the output and hangs.
  fs::remove(tools.dir() / "ffprobe");
  fs::create_symlink(bin_dir() / "ffprobe", tools.dir() / "ffprobe");
  tools.script("ffmpeg", "[-encoders] encoders libx264\n[-encoders] exit 0\nwrite-output 5000\npid-file " +
                             (temp / "pid").string() + "\nhang\n");
  {
    IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
    (void)ipc.call("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, out, "mp4", "a", true)}});
    ASSERT_TRUE(wait_for_file(temp / "pid"));
    const pid_t tool = read_pid(temp / "pid");
    ASSERT_GT(tool, 0);
    ::kill(ipc.pid(), SIGKILL);
    (void)ipc.finish();
    EXPECT_TRUE(reaped_within_a_minute(tool)) << "ffmpeg outlived the program";
  }
  const std::vector<std::string> left = folder_names(out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".torvel-") && left[0].ends_with(".part")) << left[0];
  EXPECT_TRUE(fs::exists(temp / "a.ts"));

  // The next job into the folder, with the real ffmpeg: the stale temporary
  // goes, the output gets its own name, not a_2.mp4.
  fs::remove(tools.dir() / "ffmpeg");
  fs::create_symlink(bin_dir() / "ffmpeg", tools.dir() / "ffmpeg");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const Json reply =
      ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, out, "mp4", "a", true)}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(stream_codecs(out / "a.mp4"), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_FALSE(fs::exists(temp / "a.ts"));
  EXPECT_EQ(ipc.finish(), 0);
}

// Kills of the program while previews are written: pass 1 of a transport
// stream (its intermediate) and the direct pass of a plain source (its
// partial preview). The next preview, of yet another file, clears what the
// dead programs left.
TEST(CrashSafety, AKilledPreviewLeavesNoTemporaryForTheNextPreview) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path previews = temp / "data" / "com.nordekt.torvel" / "video_previews";
  const IpcOptions options{.tools_dir = tools.dir(), .environment = {"XDG_DATA_HOME=" + (temp / "data").string()}};
  make_video(temp / "a.ts", "libx264", "aac", "mpegts");
  make_video(temp / "b.mp4", "libx264", "aac", "mp4");
  make_video(temp / "c.mp4", "libx264", "aac", "mp4");
  fs::remove(tools.dir() / "ffprobe");
  fs::create_symlink(bin_dir() / "ffprobe", tools.dir() / "ffprobe");
  const struct {
    const char* source;
    const char* left_start;  // what the kill leaves
    const char* left_end;
  } kills[] = {{"a.ts", "intermediate_a_", ".mkv"}, {"b.mp4", "preview_b_", ".part.mp4"}};
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.source);
    const fs::path pid_file = temp / (std::string(kill.source) + ".pid");
    tools.script("ffmpeg", "[-encoders] encoders libx264\n[-encoders] exit 0\nwrite-output 5000\npid-file " +
                               pid_file.string() + "\nhang\n");
    IpcClient ipc(options);
    (void)ipc.call("prepare_preview", Json{{"inputPath", (temp / kill.source).string()}});
    ASSERT_TRUE(wait_for_file(pid_file));
    const pid_t tool = read_pid(pid_file);
    ASSERT_GT(tool, 0);
    ::kill(ipc.pid(), SIGKILL);
    (void)ipc.finish();
    EXPECT_TRUE(reaped_within_a_minute(tool)) << "ffmpeg outlived the program";
    const std::vector<std::string> left = folder_names(previews);
    EXPECT_EQ(std::ranges::count_if(left,
                                    [&](const std::string& name) {
                                      return name.starts_with(kill.left_start) && name.ends_with(kill.left_end);
                                    }),
              1);
  }

  fs::remove(tools.dir() / "ffmpeg");
  fs::create_symlink(bin_dir() / "ffmpeg", tools.dir() / "ffmpeg");
  IpcClient ipc(options);
  const Json reply = ipc.request("prepare_preview", Json{{"inputPath", (temp / "c.mp4").string()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(previews), std::vector<std::string>{fs::path(reply.at("ok").get<std::string>()).filename()});
  EXPECT_EQ(ipc.finish(), 0);
}

// Another job's temporary in use is never touched, in this program or
// another: only the lock tells them apart.
TEST(CrashSafety, ARunningJobsTemporaryStays) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path out = temp / "out";
  make_video(temp / "a.ts", "mpeg2video", "mp2", "mpegts");
  make_video(temp / "b.mov", "libx264", "aac", "mov");
  fs::remove(tools.dir() / "ffprobe");
  fs::create_symlink(bin_dir() / "ffprobe", tools.dir() / "ffprobe");
  tools.script("ffmpeg", "[-encoders] encoders libx264\n[-encoders] exit 0\nwrite-output 5000\npid-file " +
                             (temp / "pid").string() + "\nhang\n");
  IpcClient slow(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const int call = slow.call("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, out, "mp4", "a")}});
  ASSERT_TRUE(wait_for_file(temp / "pid"));
  const std::vector<std::string> running = folder_names(out);
  ASSERT_EQ(running.size(), 1u);

  // A second program converts into the same folder meanwhile.
  IpcClient other;
  const Json reply =
      other.request("convert_and_move", Json{{"config", convert_config({temp / "b.mov"}, out, "mov", "b")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  std::vector<std::string> expected = running;
  expected.push_back("b.mov");
  std::ranges::sort(expected);
  EXPECT_EQ(folder_names(out), expected);
  EXPECT_EQ(other.finish(), 0);

  ::kill(read_pid(temp / "pid"), SIGKILL);  // the pass fails; its temporary goes
  const Json failed = slow.wait_reply(call);
  EXPECT_TRUE(failed.contains("err")) << failed.dump();
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"b.mov"});
  EXPECT_EQ(slow.finish(), 0);
}

// A clip's ".mp4.part" that somebody left (an earlier version, a download)
// does not stop the cut: cutting picks a temporary of its own.
TEST(CrashSafety, AStalePartFileDoesNotFailACut) {
  TempDir temp;
  const fs::path out = temp / "out";
  fs::create_directories(out);
  make_video(temp / "v.mov", "libx264", "aac", "mov");
  write_file(out / "1.mp4.part", "left from before");
  write_file(out / ".torvel-1.mp4.part", "left by a killed job");
  IpcClient ipc;
  const Json reply =
      ipc.request("cut_moments", cut_args("{moment_number}", "mp4", out, {moment(temp / "v.mov", 0.5, 0.5, 0.5, "")}));
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"1.mp4", "1.mp4.part"}));
  EXPECT_EQ(read_file(out / "1.mp4.part"), "left from before");
  EXPECT_EQ(stream_codecs(out / "1.mp4"), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_EQ(ipc.finish(), 0);
}

// A remux pass that cannot be started answers the child-process facility's
// text, not "ffmpeg failed".
TEST(CrashSafety, ARemuxThatCannotStartGivesTheFacilitysText) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path out = temp / "out";
  make_video(temp / "b.mov", "libx264", "aac", "mov");
  fs::remove(tools.dir() / "ffprobe");
  fs::create_symlink(bin_dir() / "ffprobe", tools.dir() / "ffprobe");
  // The main pass waits until the test has taken ffmpeg away.
  tools.script("ffmpeg",
               "pid-file " + (temp / "pid").string() + "\nwait-file " + (temp / "go").string() + "\ncopy-input\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const int call =
      ipc.call("convert_and_move", Json{{"config", convert_config({temp / "b.mov"}, out, "mp4", "b", true)}});
  ASSERT_TRUE(wait_for_file(temp / "pid"));
  fs::rename(tools.dir() / "ffmpeg", tools.dir() / "ffmpeg.away");
  write_file(temp / "go", "");
  const Json reply = ipc.wait_reply(call);
  EXPECT_EQ(reply.value("err", ""), "failed to find tool `ffmpeg`: No such file or directory (os error 2)")
      << reply.dump();
  EXPECT_TRUE(folder_names(out).empty());
  EXPECT_TRUE(fs::exists(temp / "b.mov"));
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
