// Threads and processes that cannot be had (a process limit): the call that
// needed one fails with the reason, and the program runs on. The failures
// are injected into a real torvel-ipc by a preloaded library.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cut_fixtures.h"
#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

const std::string kNoResources = "Resource temporarily unavailable (os error 11)";

class ResourceLimits : public ::testing::Test {
 protected:
  IpcOptions options() const {
    return {.tools_dir = std::nullopt,
            .environment = {"LD_PRELOAD=" TORVEL_THREAD_FAILURE_LIB, "TORVEL_TEST_FAIL_FILE=" + control().string(),
                            "XDG_DATA_HOME=" + (dir_ / "data").string()}};
  }
  std::filesystem::path control() const { return dir_ / "fail"; }
  void fail(const std::string& what) const { write_file(control(), what); }
  void recover() const { std::filesystem::remove(control()); }

  TempDir dir_;
};

TEST_F(ResourceLimits, ACommandWithoutAThreadFailsAloneAndTheHostRunsOn) {
  IpcClient ipc(options());
  // Answered inline: start-up, with its own thread, is over.
  ASSERT_TRUE(ipc.request("get_videos_stats", Json::object()).contains("ok"));
  fail("threads");
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "a"}}), (Json{{"id", 2}, {"err", kNoResources}}));
  // Answered inline, without a thread.
  EXPECT_EQ(ipc.request("get_videos_stats", Json::object())["ok"], (Json{{"files_count", 0}, {"total_bytes", 0}}));
  recover();
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "a"}})["ok"], nullptr);
  EXPECT_EQ(ipc.finish(), 0);
}

// A cut whose ffmpeg cannot be watched (no thread), read (a watcher but no
// reader threads) or started (no process) fails with the reason; the next
// cut, with resources back, writes its clip.
TEST_F(ResourceLimits, ACutWithoutItsThreadOrProcessFailsAloneAndTheNextOneWorks) {
  make_source(dir_ / "v.mp4", kH264Aac);
  IpcClient ipc(options());
  // A worker for the jobs exists before resources run out.
  ASSERT_EQ(ipc.request("cancel_convert", Json{{"jobId", "a"}})["ok"], nullptr);
  const struct {
    const char* folder;
    const char* what;
  } cases[] = {{"no-watcher", "threads"}, {"no-readers", "threads after 1"}, {"no-process", "processes"}};
  for (const auto& [folder, what] : cases) {
    SCOPED_TRACE(what);
    const auto out = dir_ / folder;
    std::filesystem::create_directories(out);
    fail(what);
    const Json reply =
        ipc.request("cut_moments", cut_args("clip", "mp4", out, {moment(dir_ / "v.mp4", 1.5, 0.5, 0.5, "")}));
    recover();
    EXPECT_EQ(reply.value("err", ""), kNoResources) << reply.dump();
    for (const auto& name : folder_names(out)) {
      EXPECT_NE(std::filesystem::file_size(out / name), 0u) << name << ": an empty clip was left";
    }
  }
  const auto out = dir_ / "out-again";
  const Json reply =
      ipc.request("cut_moments", cut_args("clip", "mp4", out, {moment(dir_ / "v.mp4", 1.5, 0.5, 0.5, "")}));
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"clip.mp4"}));
  EXPECT_GT(probe_clip(out / "clip.mp4").duration, 0.5);
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
