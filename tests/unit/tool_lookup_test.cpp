// Where the child-process facility finds ffmpeg and ffprobe: beside the
// program first, then in the system's folder, and what a job is told when
// neither has them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "packaged_context.h"
#include "platform/core/app.h"
#include "platform/core/child_process.h"
#include "platform/core/facilities.h"
#include "temp_dir.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

void place_tool(const fs::path& dir, const std::string& name, fs::perms perms) {
  fs::create_directories(dir);
  write_file(dir / name, "#!/bin/sh\n");
  fs::permissions(dir / name, perms);
}

TEST(ToolLookup, BesideTheProgramThenTheSystemsFolder) {
  constexpr auto runnable = fs::perms::owner_all;
  constexpr auto not_runnable = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    std::optional<fs::perms> beside;  // the tool beside the program, and its mode
    bool system_folder;               // the app has a system folder at all
    bool in_system;                   // the tool is in it
    const char* found;                // "beside", "system", or nullptr for an error
  };
  const Case cases[] = {
      {"both: the bundled one wins", runnable, true, true, "beside"},
      {"beside only", runnable, true, false, "beside"},
      {"system only", std::nullopt, true, true, "system"},
      {"beside but not executable", not_runnable, true, true, "system"},
      {"neither", std::nullopt, true, false, nullptr},
      {"no system folder (a host given its own)", std::nullopt, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path beside = temp / "bin";
    const fs::path system = temp / "usr-bin";
    fs::create_directories(beside);
    fs::create_directories(system);
    if (c.beside) place_tool(beside, "ffprobe", *c.beside);
    if (c.in_system) place_tool(system, "ffprobe", runnable);

    App app([](const std::string&, const nlohmann::json&) {}, beside, {}, c.system_folder ? system : fs::path());
    app.register_plugin(shell_facility());
    ASSERT_TRUE(init_facilities(app, build_packaged_context()));
    auto command = tool_command(app, "ffprobe");

    if (c.found == nullptr) {
      ASSERT_FALSE(command) << command->program;
      const std::string expected = c.system_folder
                                       ? "failed to find tool `ffprobe` beside the program or in " + system.string() +
                                             ": `ffmpeg` must be installed"
                                       : "failed to find tool `ffprobe`: No such file or directory (os error 2)";
      EXPECT_EQ(command.error(), expected);
    } else {
      ASSERT_TRUE(command) << command.error();
      EXPECT_EQ(command->program, (std::string(c.found) == "beside" ? beside : system) / "ffprobe");
      EXPECT_EQ(command->time_limit, kToolRunLimit);
    }
  }
}

}  // namespace
}  // namespace torvel
