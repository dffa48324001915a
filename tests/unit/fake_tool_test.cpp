/*
 * Tests the scripted fake tools named ffmpeg and ffprobe, run through run_to_completion. Each tool
 * reads its own script line by line. A bracketed argument makes a line run only when that argument
 * is present, or with ! only when it is absent. exit ends the run with its code.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_tool/fake_tools.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

class FakeToolTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::FakeTools tools{temp / "tools"};
  // A failure to start is recorded as a test failure, and the test then gets an empty ChildOutput
  // instead of stopping.
  ChildOutput run(std::string_view tool, std::vector<std::string> args) {
    auto done = run_to_completion(ChildCommand{tools.dir() / std::string(tool), std::move(args)});
    EXPECT_TRUE(done) << done.error();
    return done ? *done : ChildOutput{};
  }
};

// With -encoders, the exit 0 stops the script before exit 4 is reached. Without -f, the stderr
// line runs. stdout-raw writes its escapes decoded and adds no line feed, while stderr adds one.
TEST_F(FakeToolTest, ConditionsEscapesAndExitCodes) {
  tools.script("ffmpeg",
               "# listing or pass\n"
               "[-encoders] encoders libopenh264\n"
               "[-encoders] exit 0\n"
               "[!-f] stderr no format\n"
               "stdout-raw a\\tb\\x41\\\\\n"
               "stderr line\\rpiece\n"
               "exit 4\n");
  const auto listing = run("ffmpeg", {"-hide_banner", "-encoders"});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_NE(listing.stdout_bytes.find(" V....D libopenh264 "), std::string::npos) << listing.stdout_bytes;

  const auto pass = run("ffmpeg", {"-i", "x"});
  EXPECT_EQ(pass.exit_code, 4);
  EXPECT_EQ(pass.stdout_bytes, "a\tbA\\");
  EXPECT_EQ(pass.stderr_bytes, "no format\nline\rpiece\n");
  EXPECT_EQ(run("ffmpeg", {"-f", "mp4"}).stderr_bytes, "line\rpiece\n");
}

TEST_F(FakeToolTest, EachToolReadsItsOwnScriptAndNoScriptIsAnError) {
  tools.script("ffprobe", "stdout probe\n");
  EXPECT_EQ(run("ffprobe", {}).stdout_bytes, "probe\n");
  const auto none = run("ffmpeg", {});
  // 97 is the exit code given when a tool has no script.
  EXPECT_EQ(none.exit_code, 97);
  EXPECT_NE(none.stderr_bytes.find("no script"), std::string::npos);
}

TEST_F(FakeToolTest, WritesAndCopiesTheOutput) {
  testing::write_file(temp / "in.bin", "source bytes");
  // copy-input copies the file after -i to the last argument. write-output writes that many 'x'
  // bytes to it, with or without a file: prefix.
  tools.script("ffmpeg", "[-c] copy-input\n[!-c] write-output 10\n");
  EXPECT_EQ(run("ffmpeg", {"-i", "file:" + (temp / "in.bin").string(), "-c", "copy", "file:" + (temp / "a").string()})
                .exit_code,
            0);
  EXPECT_EQ(testing::read_file(temp / "a"), "source bytes");
  EXPECT_EQ(run("ffmpeg", {(temp / "b").string()}).exit_code, 0);
  EXPECT_EQ(testing::read_file(temp / "b"), std::string(10, 'x'));
}

TEST_F(FakeToolTest, WaitsForAFileBeforeGoingOn) {
  tools.script("ffmpeg", "wait-file " + (temp / "go").string() + "\nstdout went\n");
  auto result = std::async(std::launch::async, [&] { return run("ffmpeg", {}); });
  // The 200 ms timeout only shows the run is still blocked at that moment.
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  testing::write_file(temp / "go", "");
  EXPECT_EQ(result.get().stdout_bytes, "went\n");
}

TEST_F(FakeToolTest, WaitsForAFileNamedAfterItsInput) {
  tools.script("ffmpeg", "wait-input-file .go\nstdout went\n");
  auto result = std::async(std::launch::async, [&] {
    return run("ffmpeg", {"-i", "file:" + (temp / "in.mp4").string(), "out"});
  });
  // A marker for another input must not release the run; only the input path with the suffix
  // appended does.
  testing::write_file(temp / "other.mp4.go", "");
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  testing::write_file(temp / "in.mp4.go", "");
  EXPECT_EQ(result.get().stdout_bytes, "went\n");
}

}  // namespace
}  // namespace torvel
