/*
 * Runs the built desktop programs. `check_trial_run` launches a program and compares the version
 * it reports with the expected one; a "v" prefix on the expected version is accepted, and a
 * mismatch gives a message naming both versions. The second test runs `--version` in a throwaway
 * home with its own XDG folders and display names expected not to exist. It checks the output and
 * that nothing is left behind apart from the four folders it created.
 */
#include "platform/core/trial_run.h"

#include <gtest/gtest.h>

#include "platform/core/child_process.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace torvel {
namespace {

// The desktop program answers the trial run with its packaged version, in
// the trial's bare environment.
TEST(TrialRun, TheProgramAnswersItsVersion) {
  const std::filesystem::path bin = TORVEL_TEST_BIN_DIR;
  // torvel-e2e-next reports 1.5.0 and torvel-e2e reports 1.4.1, as the expectations below show.
  EXPECT_EQ(check_trial_run(bin / "torvel-e2e-next", "1.5.0"), (std::expected<void, std::string>{}));
  EXPECT_EQ(check_trial_run(bin / "torvel-e2e-next", "v1.5.0"), (std::expected<void, std::string>{}));
  EXPECT_EQ(check_trial_run(bin / "torvel-e2e", "1.4.1"), (std::expected<void, std::string>{}));
  EXPECT_EQ(check_trial_run(bin / "torvel-e2e", "1.5.0"),
            std::unexpected(std::string("update download says it is version \"1.4.1\", not 1.5.0")));
}

// Asked its version in a full session, it opens nothing: no window (the
// display does not exist), no store, no socket, no lock.
TEST(TrialRun, TheProgramAnswersBeforeItOpensAnything) {
  testing::TempDir home;
  for (const char* folder : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(home / folder);
  // Owner-only access, as the XDG base directory spec requires for the runtime directory.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  ChildCommand command(std::filesystem::path(TORVEL_TEST_BIN_DIR) / "torvel-e2e", {"--version"},
                       std::chrono::seconds(30));
  // This list replaces the inherited environment, so the program sees only these variables.
  command.environment = std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")),
                                                 "HOME=" + home.path().string(),
                                                 "XDG_CONFIG_HOME=" + (home / "config").string(),
                                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                                                 "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                                 "DISPLAY=:9999",
                                                 "WAYLAND_DISPLAY=torvel-no-such-display"};
  // The command was given a 30 s limit.
  auto ran = run_to_completion(command);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->stdout_bytes, "1.4.1\n");
  EXPECT_EQ(ran->stderr_bytes, "");
  std::vector<std::string> made;
  // Every entry counts except the directories directly under home, so any file, or any folder
  // inside the four, fails the test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_directory() || entry.path().parent_path() != home.path()) made.push_back(entry.path().string());
  }
  EXPECT_EQ(made, std::vector<std::string>{});
}

}  // namespace
}  // namespace torvel
