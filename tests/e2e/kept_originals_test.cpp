// "Remove originals?" removes a source only while it is the file that was
// converted: one replaced or rewritten during its conversion stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>

#include "convert_config.h"
#include "ipc_client.h"
#include "temp_dir.h"
#include "tool_hold.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

struct ChangeCase {
  const char* name;
  // What happens to the source while its last pass runs; empty: nothing.
  std::function<void(const TempDir&, const fs::path&)> change;
};

const ChangeCase kChangeCases[] = {
    {"LeftAlone", nullptr},
    // A sync tool or a camera import: a new file renamed over the name.
    {"RenamedOver",
     [](const TempDir& temp, const fs::path& source) {
       write_file(temp / "incoming", "new content");
       fs::rename(temp / "incoming", source);
     }},
    {"RewrittenInPlace",
     [](const TempDir&, const fs::path& source) {
       std::ofstream(source, std::ios::binary | std::ios::trunc) << "new content";
     }},
};

void PrintTo(const ChangeCase& change, std::ostream* out) { *out << change.name; }

class KeptOriginals : public ::testing::TestWithParam<ChangeCase> {};

// Two sources; the first one's remux pass (it no longer reads the source)
// is held while the source changes. The job answers ok either way and goes
// on with the second, whose original goes.
TEST_P(KeptOriginals, OnlyTheConvertedFileIsRemoved) {
  const ChangeCase& change = GetParam();
  TempDir temp;
  const fs::path first = temp / "a.mov";
  const fs::path second = temp / "b.mov";
  make_video(first, "libx264", "aac", "mov");
  make_video(second, "libx264", "aac", "mov");
  const fs::path out = temp / "out";
  IpcClient ipc;
  const int call = ipc.call("convert_and_move",
                            Json{{"config", convert_config({first, second}, out, "mp4", "{original_name}", true)}});
  // The only pass into the destination that names neither source.
  const auto remux = hold_tool(ipc.pid(), "ffmpeg", [&](const ProcessArgs& args) {
    bool reads_a_source = false;
    for (const auto& arg : args) {
      reads_a_source = reads_a_source || arg.find(first.string()) != std::string::npos ||
                       arg.find(second.string()) != std::string::npos;
    }
    return !args.empty() && !reads_a_source && args.back().find(out.string()) != std::string::npos;
  });
  ASSERT_TRUE(remux) << "no remux pass of the first source";
  if (change.change) change.change(temp, first);
  ::kill(*remux, SIGCONT);

  const Json reply = ipc.wait_reply(call);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(stream_codecs(out / "a.mp4"), (std::vector<std::string>{"video:h264", "audio:aac"}));
  if (change.change) {
    ASSERT_TRUE(fs::exists(first)) << "a source that changed was removed";
    EXPECT_EQ(read_file(first), "new content");
  } else {
    EXPECT_FALSE(fs::exists(first));
  }
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(ipc.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, KeptOriginals, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvel::testing
