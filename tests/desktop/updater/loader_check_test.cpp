/*
 * Tests check_loadable, which has a loader try to start a downloaded program and turns any failure
 * into one line that begins with kWouldNotStart. The first test places a built fixture program
 * beside its library, an older library or none, and expects a pass or a given loader complaint.
 * The second uses shell scripts as the loader to show that a hang, a silent non-zero exit, a kill
 * by a signal and stderr output each fail with their own text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "platform/linux/elf_check.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace torvel {
namespace {

using testing::LoaderFixture;

// Every refusal starts with this prefix, and the detail follows inside the parentheses.
constexpr const char* kWouldNotStart = "update download would not start on this system (";

// A release in a folder of its own, with `library` (or none) beside it
// under the name the release looks for.
std::filesystem::path place(const std::filesystem::path& folder, const std::filesystem::path& release,
                            const std::optional<std::filesystem::path>& library) {
  std::filesystem::create_directories(folder);
  // Each case gets its own folder, so a library left for one case is never beside the next case's
  // program.
  const auto program = folder / ".torvel-update-test";
  std::filesystem::copy_file(release, program);
  ::chmod(program.c_str(), 0600);  // as the temporary file is when it is checked
  // The library is copied under the soname the fixture program asks for. With no library, nothing
  // is placed.
  if (library) std::filesystem::copy_file(*library, folder / LoaderFixture::soname);
  return program;
}

TEST(LoaderCheck, OnlyAProgramThatFindsAllItNeedsPasses) {
  testing::TempDir dir;
  const auto fixture = testing::build_loader_fixture(dir / "build");
  testing::write_file(dir / "script", "#!/bin/sh\necho hello\n");
  struct Case {
    const char* name;
    std::filesystem::path release;
    std::optional<std::filesystem::path> library;
    const char* complaint;  // nullptr: it passes
  } cases[] = {
      {"everything there", fixture.program, fixture.library, nullptr},
      {"a real program", "/proc/self/exe", std::nullopt, nullptr},
      {"an older library", fixture.program, fixture.old_library, "version `TORVEL_LOADER_TEST_2' not found"},
      {"no library", fixture.program, std::nullopt, "libtorvelloadertest.so.1: cannot open shared object file"},
      {"not a program", dir / "script", std::nullopt, "error while loading shared libraries"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Folders are named 1, 2, 3 and so on in case order.
    const auto program = place(dir / std::to_string(++n), c.release, c.library);
    const auto checked = check_loadable(program);
    if (c.complaint == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().starts_with(kWouldNotStart)) << c.name << ": " << checked.error();
    EXPECT_NE(checked.error().find(c.complaint), std::string::npos) << c.name << ": " << checked.error();
    // The complaint stays on one line even when the loader writes several.
    EXPECT_EQ(checked.error().find('\n'), std::string::npos) << c.name << ": " << checked.error();
  }
}

// A loader that hangs cannot hold the install; one that fails without a word
// still fails it.
TEST(LoaderCheck, AHangingOrSilentlyFailingLoaderFails) {
  testing::TempDir dir;
  const auto loader = [&](const char* name, const char* body) {
    testing::write_file(dir / name, std::string("#!/bin/sh\n") + body + "\n");
    ::chmod((dir / name).c_str(), 0700);
    return dir / name;
  };
  struct Case {
    std::filesystem::path loader;
    const char* text;
  } cases[] = {
      {loader("hangs", "exec sleep 60"),
       "update download would not start on this system (hangs did not finish within 1 s)"},
      {loader("silent", "exit 3"), "update download would not start on this system (silent exited with 3)"},
      {loader("killed", "kill -9 $$"), "update download would not start on this system (killed was ended by a signal)"},
      {loader("talks", "echo 'first line' >&2; echo 'second line' >&2"),
       "update download would not start on this system (first line)"},
  };
  for (const auto& c : cases) {
    // A one-second limit keeps the hanging case short. For "talks", only the first stderr line is
    // kept in the text.
    EXPECT_EQ(check_loadable("/proc/self/exe", c.loader, std::chrono::seconds(1)), std::unexpected(std::string(c.text)))
        << c.loader;
  }
}

}  // namespace
}  // namespace torvel
