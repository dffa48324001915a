// A torvel-ipc told to end in the middle of a job (a logout's SIGTERM, a
// Ctrl+C, a closed terminal) ends at once, stops the job's tool and leaves
// nothing in the destination but finished outputs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "ipc_client.h"
#include "temp_dir.h"
#include "tool_hold.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Job { Convert, Cut };

struct EndCase {
  const char* name;
  int signal;
  Job job;
};

void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }

const EndCase kEndCases[] = {
    {"TermDuringAConversion", SIGTERM, Job::Convert},
    {"IntDuringAConversion", SIGINT, Job::Convert},
    {"HupDuringAConversion", SIGHUP, Job::Convert},
    {"TermDuringACut", SIGTERM, Job::Cut},
    {"IntDuringACut", SIGINT, Job::Cut},
};

bool names_argument(const ProcessArgs& args, const fs::path& file) {
  for (const auto& arg : args) {
    if (arg == "file:" + file.string()) return true;
  }
  return false;
}

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

// A conversion of two sources with "Remove originals?" on ends during the
// second's pass: the first output and the second source stay. A cut ends
// during its only clip's pass: nothing is written.
TEST_P(ProgramEnd, StopsTheToolAndLeavesOnlyFinishedOutputs) {
  const EndCase& end = GetParam();
  TempDir temp;
  const fs::path out = temp / "out";
  fs::create_directories(out);
  write_file(out / "there-before.txt", "stays");
  const fs::path first = temp / "a.mov";
  const fs::path second = temp / "b.mov";
  make_video(first, "libx264", "aac", "mov");
  make_video(second, "libx264", "aac", "mov");
  IpcClient ipc;
  std::vector<std::string> expected = {"there-before.txt"};
  if (end.job == Job::Convert) {
    (void)ipc.call("convert_and_move",
                   Json{{"config", convert_config({first, second}, out, "mp4", "{original_name}", true)}});
    expected.insert(expected.begin(), "a.mp4");
  } else {
    (void)ipc.call("cut_moments", cut_args("{moment_number}", "mp4", out, {moment(second, 0.5, 0.5, 0.5, "")}));
  }
  const auto tool =
      hold_tool(ipc.pid(), "ffmpeg", [&](const ProcessArgs& args) { return names_argument(args, second); });
  ASSERT_TRUE(tool) << "no pass on " << second;
  // A temporary of the pass is there now.
  ASSERT_GT(folder_names(out).size(), expected.size());

  ASSERT_EQ(::kill(ipc.pid(), end.signal), 0);
  EXPECT_EQ(ipc.finish(60s), 128 + end.signal);
  EXPECT_TRUE(ends_within_a_minute(*tool)) << "ffmpeg outlived the program";
  EXPECT_TRUE(tool_children(ipc.pid(), "ffmpeg").empty());
  EXPECT_EQ(folder_names(out), expected);
  EXPECT_EQ(fs::exists(first), end.job == Job::Cut);
  EXPECT_TRUE(fs::exists(second));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvel::testing
