/*
 * Tests the process helpers resolve_executable_path, restart_process and exit_process. run_helper
 * forks, runs a helper program with its standard output piped back, waits for it and parses each
 * output line as one JSON report. The restart test installs an "old" and a "new" helper build side
 * by side. It runs the old one and checks from the two reports that the new file took over the
 * same pid with the same arguments.
 */
#include "platform/core/process_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "child_exit.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

// Left at pid and status -1 with no reports when run_helper cannot make its pipe.
struct HelperRun {
  pid_t pid = -1;
  int status = -1;
  std::vector<Json> reports;
};

// Runs `program` with `args` (program path first), collecting its report lines.
HelperRun run_helper(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out[2];
  // Without a pipe nothing is run, and the empty HelperRun is returned.
  if (::pipe(out) != 0) return {};
  HelperRun run;
  run.pid = ::fork();
  if (run.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // execv needs a null-terminated char* array; the strings in args stay alive until exec
    // replaces the child image.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // read returns 0 only once every write end is closed, so the parent must close out[1] first.
  // Output from the restarted image in the same process also lands here before end of file.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(run.pid, &run.status, 0);
  std::istringstream lines(text);
  // Parsing without exceptions turns a malformed line into a discarded value, so it still counts
  // toward the report total.
  for (std::string line; std::getline(lines, line);) run.reports.push_back(Json::parse(line, nullptr, false));
  return run;
}

TEST(ProcessControl, RestartStartsTheFileNowAtThePathWithTheSamePidAndArguments) {
  testing::TempDir dir;
  const auto installed = dir / "torvel";
  // The helper renames "torvel.next" over "torvel" before restarting.
  std::filesystem::copy_file(TORVEL_RESTART_HELPER_OLD, installed);
  std::filesystem::copy_file(TORVEL_RESTART_HELPER_NEW, dir / "torvel.next");
  // The inode taken before the run is compared afterwards to show the path now names a different
  // file.
  struct stat before {};
  ASSERT_EQ(::stat(installed.c_str(), &before), 0);

  // An empty argument and one with a blank must arrive as they were.
  const std::vector<std::string> args = {installed.string(), "", "with blank", "--automation", "torvel://a?b=c"};
  const HelperRun run = run_helper(installed, args);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_EQ(run.reports.size(), 2u);
  const Json& first = run.reports[0];
  const Json& second = run.reports[1];
  EXPECT_EQ(first["marker"], "old");
  // The new file ran, in the same process, with the same command line; the
  // old, deleted file (which /proc/self/exe named by then) did not.
  EXPECT_EQ(second["marker"], "new");
  EXPECT_EQ(first["pid"], run.pid);
  EXPECT_EQ(second["pid"], run.pid);
  EXPECT_EQ(first["args"], Json(args));
  EXPECT_EQ(second["args"], Json(args));
  EXPECT_EQ(second["self"], installed.string());
  struct stat after {};
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  // A rename puts a new inode at the path, so a matching inode would mean the old file was still
  // in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The rename consumes "torvel.next".
  EXPECT_FALSE(std::filesystem::exists(dir / "torvel.next"));
}

TEST(ProcessControl, AFailedRestartAnswersWithTheReason) {
  testing::TempDir dir;
  // On failure restart_process returns a message rather than ending the process; here exec fails
  // on a file that does not exist.
  EXPECT_EQ(restart_process(dir / "missing", {"missing"}), "restart failed: No such file or directory (os error 2)");
  // An error from path resolution is passed through after the same prefix.
  EXPECT_EQ(restart_process(std::unexpected(std::string("cannot resolve the executable's path")), {"x"}),
            "restart failed: cannot resolve the executable's path");
}

TEST(ProcessControl, TheExecutablePathIsTheRunningFile) {
  const auto path = resolve_executable_path();
  ASSERT_TRUE(path);
  // The running file is this test binary.
  EXPECT_EQ(path->filename(), "desktop_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(ProcessControl, ExitEndsTheToolChildren) {
  testing::expect_child_ends_with_the_program([] { exit_process(0); });
}

// A successful restart replaces this process with a run that only lists the tests.
TEST(ProcessControl, RestartEndsTheToolChildren) {
  // The fresh start of this test program only lists its tests and ends.
  testing::expect_child_ends_with_the_program([] {
    (void)restart_process(resolve_executable_path(), {"desktop_tests", "--gtest_list_tests"});
  });
}

}  // namespace
}  // namespace torvel
