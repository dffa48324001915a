// The program as `cmake --install` lays it out in a prefix of its own: no
// ffmpeg or ffprobe beside it, so it must find the system's.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "convert_config.h"
#include "ipc_client.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

// Installs the build folder into `prefix`; fails the test when that fails.
void install_into(const fs::path& prefix) {
  ChildCommand command{TORVEL_CMAKE_COMMAND, {"--install", TORVEL_BUILD_DIR, "--prefix", prefix.string()}};
  auto done = run_to_completion(command);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->exit_code, 0) << done->stdout_bytes << done->stderr_bytes;
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    install_into(prefix_);
    ASSERT_FALSE(fs::exists(prefix_ / "bin" / "ffmpeg"));
    ASSERT_FALSE(fs::exists(prefix_ / "bin" / "ffprobe"));
  }

  TempDir temp_;
  fs::path prefix_ = temp_ / "prefix";
};

TEST_F(InstalledProgram, ConvertsWithTheSystemsTools) {
  make_video(temp_ / "clip.ts", "mpeg2video", "mp2", "mpegts");
  const fs::path out = temp_ / "out";
  // The tools come from the folder fixed at build time, not from PATH.
  fs::create_directories(temp_ / "empty");
  IpcClient ipc(
      IpcOptions{.tools_dir = std::nullopt,
                 .environment = {"PATH=" + (temp_ / "empty").string(), "XDG_DATA_HOME=" + (temp_ / "data").string()},
                 .program = prefix_ / "bin" / "torvel-ipc"});
  const Json reply = ipc.request("convert_and_move", Json{{"config", convert_config({temp_ / "clip.ts"}, out, "mp4")}});
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(stream_codecs(out / "clip.mp4"), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_EQ(ipc.finish(), 0);
}

#if TORVEL_INSTALLS_DESKTOP
// Width and height from a PNG file's header chunk.
std::array<unsigned, 2> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 24> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  auto word = [&](std::size_t at) {
    return unsigned(head[at]) << 24 | unsigned(head[at + 1]) << 16 | unsigned(head[at + 2]) << 8 | head[at + 3];
  };
  return {word(16), word(20)};
}

TEST_F(InstalledProgram, DesktopEntryIsValidAndItsIconIsInTheThemeAtEachSize) {
  const fs::path entry = prefix_ / "share" / "applications" / "torvel.desktop";
  ASSERT_TRUE(fs::exists(entry));
  ChildCommand validate{TORVEL_DESKTOP_FILE_VALIDATE, {entry.string()}};
  auto checked = run_to_completion(validate);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->exit_code, 0) << checked->stdout_bytes << checked->stderr_bytes;
  // desktop-file-validate exits 0 on hints and warnings; the entry has none.
  EXPECT_EQ(checked->stdout_bytes + checked->stderr_bytes, "");

  for (unsigned size : {32u, 128u, 256u}) {
    SCOPED_TRACE(size);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = prefix_ / "share" / "icons" / "hicolor" / folder / "apps" / "torvel.png";
    ASSERT_TRUE(fs::exists(icon));
    EXPECT_EQ(png_size(icon), (std::array<unsigned, 2>{size, size}));
  }

  ChildCommand version{prefix_ / "bin" / "torvel", {"--version"}};
  auto answered = run_to_completion(version);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->exit_code, 0);
  EXPECT_EQ(answered->stdout_bytes, std::string(TORVEL_VERSION) + "\n");
}
#endif

}  // namespace
}  // namespace torvel::testing
