#include "utils/pass_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"
#include "utils/job_registry.h"
#include "utils/tool_paths.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

class PassRunnerTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::FakeTools tools{temp / "tools"};
  testing::TestApp app{tools.dir()};

  // Waits until the fake tool has written its pid file; the pid, or 0.
  int wait_for_pid(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(file);
      int pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(5ms);
    }
    return 0;
  }
};

TEST_F(PassRunnerTest, ErrorTextIsTheLastStandardErrorPieceThatIsNotStatistics) {
  struct Case {
    std::string script;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stderr first error\nstderr second error\nexit 1\n", false, "second error"},
      {"exit 1\n", false, "ffmpeg failed"},
      {"stderr   \\t \nexit 1\n", false, "ffmpeg failed"},
      {"stderr real problem\nstderr frame=1 size=1kB time=00:00:01.00\nexit 1\n", false, "real problem"},
      {"stderr  one\\rtwo \\r frame=2 size=2kB time=00:00:02.00\\r\nexit 1\n", false, "two"},
      {"stderr bad \\xFF byte\nexit 1\n", false, "bad \xEF\xBF\xBD byte"},
      {"stderr warning only\nexit 0\n", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    tools.script("ffmpeg", c.script);
    const PassOutcome result = run_ffmpeg_pass(app.app(), {"-i", "x"}, {});
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.cancelled());
    EXPECT_FALSE(result.timed_out);
  }
}

TEST_F(PassRunnerTest, KilledChildFailsAndStartFailuresCarryTheFacilityText) {
  JobRegistry registry;
  PassOptions options;
  options.registry = &registry;
  options.job_id = "7";
  options.on_progress = [](const FfmpegProgress&) {};
  tools.script("ffmpeg", "pid-file " + (temp / "pid").string() + "\nhang\n");
  auto pass = std::async(std::launch::async, [&] { return run_ffmpeg_pass(app.app(), {}, options); });
  const int pid = wait_for_pid(temp / "pid");
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);  // killed from outside: no exit code
  const PassOutcome killed = pass.get();
  EXPECT_FALSE(killed.ok());
  EXPECT_EQ(killed.error, "ffmpeg failed");
  EXPECT_FALSE(killed.cancelled());

  std::filesystem::remove(tools.dir() / "ffmpeg");
  const PassOutcome missing = run_ffmpeg_pass(app.app(), {}, {});
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error.starts_with("failed to find tool `ffmpeg`")) << missing.error;
}

TEST_F(PassRunnerTest, ProgressIsReportedPerPieceAndEndCountsTheWholeSource) {
  // The two streams are read on their own threads: the tool waits for the
  // runner to have reported one stream's lines before it writes the other's.
  const auto reported = [&](std::string_view name) { return (temp / std::string(name)).string(); };
  const std::string stats = "stderr frame=1 size=1kB time=00:00:00.80\\rframe=2 size=2kB time=00:00:00.90\n";
  tools.script("ffmpeg", "stdout total_size=100\nstdout out_time_us=500000\nwait-file " + reported("two") + "\n" +
                             stats + "wait-file " + reported("four") + "\nstdout \nstdout progress=end\nexit 0\n");
  std::vector<FfmpegProgress> seen;
  PassOptions options;
  options.on_progress = [&](const FfmpegProgress& p) {
    seen.push_back(p);
    if (seen.size() == 2) std::ofstream(reported("two"));
    if (seen.size() == 4) std::ofstream(reported("four"));
  };
  options.end_fill = EndOfOutputFill{2'000'000.0, 5000};
  const PassOutcome result = run_ffmpeg_pass(app.app(), {}, options);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(seen.size(), 5u);  // two output lines, two statistics pieces, the end (the empty line reports nothing)
  EXPECT_EQ(seen[0].total_size, 100u);
  EXPECT_DOUBLE_EQ(seen[1].out_time_us, 500000);
  EXPECT_EQ(seen[2].total_size, 1024u);
  EXPECT_DOUBLE_EQ(seen[3].out_time_us, 900000);
  EXPECT_TRUE(seen[4].ended());
  EXPECT_DOUBLE_EQ(seen[4].out_time_us, 2'000'000);
  EXPECT_EQ(seen[4].total_size, 5000u);
  EXPECT_EQ(result.progress.total_size, 5000u);

  // Silent statistics give no report to wait for: a pause has to keep them
  // ahead of the end.
  seen.clear();
  tools.script("ffmpeg", "stdout total_size=100\nstdout out_time_us=500000\nwait-file " + reported("two-again") + "\n" +
                             stats + "sleep 500\nstdout \nstdout progress=end\nexit 0\n");
  options.on_progress = [&](const FfmpegProgress& p) {
    seen.push_back(p);
    if (seen.size() == 2) std::ofstream(reported("two-again"));
  };
  options.stats_progress = false;
  options.end_fill.reset();
  EXPECT_TRUE(run_ffmpeg_pass(app.app(), {}, options).ok());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[2].out_time_us, 900000);  // statistics still move the state, silently
}

TEST_F(PassRunnerTest, StandardErrorIsCollectedWhole) {
  tools.script("ffmpeg", "stderr-raw line one\\nline two\nexit 1\n");
  const PassOutcome result = run_ffmpeg_pass(app.app(), {}, {});
  EXPECT_EQ(result.stderr_text, "line one\nline two\n");
  EXPECT_EQ(result.error, "line two");
}

TEST_F(PassRunnerTest, ChildIsRegisteredWhileItRunsAndUnregisteredAfter) {
  JobRegistry registry;
  PassOptions options;
  options.registry = &registry;
  options.job_id = "3";
  tools.script("ffmpeg", "pid-file " + (temp / "pid").string() + "\nhang\n");
  auto pass = std::async(std::launch::async, [&] { return run_ffmpeg_pass(app.app(), {}, options); });
  ASSERT_GT(wait_for_pid(temp / "pid"), 0);
  // The cancel finds the registered child and kills it.
  ASSERT_TRUE(registry.cancel("3"));
  const PassOutcome result = pass.get();
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.cancelled());
  EXPECT_EQ(result.error, "ffmpeg failed");
}

TEST_F(PassRunnerTest, UnregistersAfterTheChildEnds) {
  // A registry that records what the runner does with it, through the real
  // cancel path: once the pass is over, a cancel finds no child to kill.
  JobRegistry registry;
  PassOptions options;
  options.registry = &registry;
  options.job_id = "5";
  tools.script("ffmpeg", "exit 0\n");
  ASSERT_TRUE(run_ffmpeg_pass(app.app(), {}, options).ok());
  tools.script("ffmpeg", "pid-file " + (temp / "pid").string() + "\nhang\n");
  // A child of another job under a different id is untouched by the cancel.
  PassOptions other = options;
  other.job_id = "6";
  auto pass = std::async(std::launch::async, [&] { return run_ffmpeg_pass(app.app(), {}, other); });
  const int pid = wait_for_pid(temp / "pid");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(registry.cancel("5"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(::kill(pid, 0), 0) << "the other job's child was killed";
  ASSERT_TRUE(registry.cancel("6"));
  EXPECT_TRUE(pass.get().cancelled());
}

TEST_F(PassRunnerTest, CancelRecordedBeforeRegistrationKillsAtOnce) {
  JobRegistry registry;
  ASSERT_TRUE(registry.cancel("9"));  // nothing was running yet
  PassOptions options;
  options.registry = &registry;
  options.job_id = "9";
  tools.script("ffmpeg", "hang\n");
  const auto started = std::chrono::steady_clock::now();
  const PassOutcome result = run_ffmpeg_pass(app.app(), {}, options);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // it returned at all: the hang was killed
}

TEST_F(PassRunnerTest, TimeBudgetKillsASilentHungChild) {
  tools.script("ffmpeg", "hang\n");
  PassOptions options;
  options.time_budget = 300ms;
  const PassOutcome result = run_ffmpeg_pass(app.app(), {}, options);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.error, "ffmpeg timeout");
}

// A pass whose file grows past its bound is stopped and fails, whether it
// is still writing or has just ended; the bound is looked at by the clock,
// so a pass that writes nothing more is stopped all the same.
TEST_F(PassRunnerTest, OutputBoundStopsAPassPastIt) {
  const struct {
    const char* script;
    bool ok;
    bool too_large;
    const char* error;
  } cases[] = {
      {"write-output 5000\nhang\n", false, true, "ffmpeg output too large"},
      {"write-output 5000\nexit 0\n", false, true, "ffmpeg output too large"},
      {"write-output 500\nexit 0\n", true, false, ""},
      {"hang\n", false, false, "ffmpeg timeout"},
  };
  const auto out = temp / "out.mp4";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(out);
    tools.script("ffmpeg", c.script);
    PassOptions options;
    options.time_budget = 60s;
    if (std::string(c.script) == "hang\n") options.time_budget = 300ms;
    options.output_bound = OutputBound{.file = out, .max_bytes = 1000};
    const PassOutcome result = run_ffmpeg_pass(app.app(), {"-i", "x", "file:" + out.string()}, options);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(result.too_large, c.too_large);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST_F(PassRunnerTest, PassEndingWithinTheBudgetIsNotTimedOut) {
  tools.script("ffmpeg", "sleep 50\nstderr oops\nexit 2\n");
  PassOptions options;
  options.time_budget = 60s;
  const PassOutcome result = run_ffmpeg_pass(app.app(), {}, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.error, "oops");
}

// A pass that shows no sign of work for the stall limit is stopped; any
// sign keeps it going: a line, bytes without a line end, or what it writes.
TEST_F(PassRunnerTest, StallLimitStopsASilentPassAndSparesOneThatWorks) {
  app.app().lookup_state<ChildProcessRunner>().limits.stall = 1s;
  const auto out = temp / "out.mp4";
  // Twenty signs 100 ms apart: two seconds of work, none of it a second
  // apart.
  const auto every_100ms = [](const std::string& sign) {
    std::string script;
    for (int i = 0; i < 20; ++i) script += sign + "\nsleep 100\n";
    return script + "exit 0\n";
  };
  const struct {
    const char* name;
    std::string script;
    bool stalled;
  } cases[] = {
      {"silent from its start", "hang\n", true},
      {"progress, then silence", "stdout out_time_us=500000\nstdout progress=continue\nhang\n", true},
      {"progress lines", every_100ms("stdout out_time_us=500000"), false},
      {"statistics without a line end", every_100ms("stderr-raw frame=1 size=1kB time=00:00:01.00\\r"), false},
      {"writes its output, prints nothing", every_100ms("write-output 4096"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools.script("ffmpeg", c.script);
    JobRegistry registry;
    PassOptions options;
    options.registry = &registry;
    options.job_id = "5";
    const PassOutcome result = run_ffmpeg_pass(app.app(), {"-i", "x", "file:" + out.string()}, options);
    EXPECT_EQ(result.ok(), !c.stalled) << result.error;
    EXPECT_EQ(result.stalled, c.stalled);
    EXPECT_FALSE(result.cancelled());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.error, c.stalled ? "ffmpeg stopped responding: no sign of work for 1 s" : "");
  }
}

TEST_F(PassRunnerTest, ArgumentsReachTheToolUnchanged) {
  tools.script("ffmpeg", "args-file " + (temp / "args").string() + "\n");
  ASSERT_TRUE(run_ffmpeg_pass(app.app(), {"-i", "file:/a b/$x.mp4", "-y"}, {}).ok());
  EXPECT_EQ(testing::read_file(temp / "args"), "-i\nfile:/a b/$x.mp4\n-y\n--\n");
}

TEST(PassRunnerWithRealFfmpeg, RealPassReportsProgressAndWritesTheOutput) {
  testing::TempDir temp;
  testing::make_small_mp4(temp / "in.mp4");
  testing::TestApp app;
  int reports = 0;
  bool ended = false;
  PassOptions options;
  options.on_progress = [&](const FfmpegProgress& p) {
    ++reports;
    ended = ended || p.ended();
  };
  const auto out = temp / "-out.mp4";
  const PassOutcome result = run_ffmpeg_pass(
      app.app(),
      {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y", "-i", media_path_arg(temp / "in.mp4"), "-c",
       "copy", "-f", "mp4", "-progress", "pipe:1", media_path_arg(out)},
      options);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(ended);
  EXPECT_GT(result.progress.out_time_us, 1'500'000);
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
}

TEST(PassRunnerWithRealFfmpeg, RealFailureGivesFfmpegsLastErrorLine) {
  testing::TempDir temp;
  testing::TestApp app;
  const PassOutcome result =
      run_ffmpeg_pass(app.app(),
                      {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y", "-i",
                       media_path_arg(temp / "none.mp4"), "-f", "mp4", media_path_arg(temp / "out.mp4")},
                      {});
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
}

// The ffmpeg children of this process (the test's own pass).
std::vector<pid_t> ffmpeg_children() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (comm >> name && name == "ffmpeg") found.push_back(pid);
    }
  }
  return found;
}

// The real ffmpeg, slowed to its input's own pace (-re): stopped with
// SIGSTOP it is stopped by the stall limit; left alone it runs longer than
// the limit and finishes, whether it prints progress or only reads and
// writes (a stream copy without statistics).
TEST(PassRunnerWithRealFfmpeg, StallLimitStopsAStoppedFfmpegAndSparesASlowOne) {
  testing::TempDir temp;
  testing::TestApp app;
  app.app().lookup_state<ChildProcessRunner>().limits.stall = 1s;
  const auto source = temp / "source.mp4";
  // Three seconds at about 2 MB/s, so that even a copy reads all the time.
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "3", "-c:v", "libx264", "-preset",
                       "ultrafast", "-b:v", "16M", "-g", "25", "file:" + source.string()});
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y", "-re"};
  const std::vector<std::string> encode = {"-c:v", "mpeg4", "-progress", "pipe:1", "-f", "avi"};
  const std::vector<std::string> copy = {"-c", "copy", "-f", "mp4"};
  const struct {
    const char* name;
    std::vector<std::string> output;
    bool stop;
  } cases[] = {
      {"an encode stopped with SIGSTOP", encode, true},
      {"a slow encode", encode, false},
      {"a slow copy, printing nothing", copy, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = temp / "out";
    std::filesystem::remove(out);
    std::vector<std::string> args = head;
    args.insert(args.end(), {"-i", "file:" + source.string()});
    args.insert(args.end(), c.output.begin(), c.output.end());
    args.push_back("file:" + out.string());
    std::vector<pid_t> stopped;
    PassOptions options;
    options.on_progress = [&](const FfmpegProgress&) {
      if (!c.stop || !stopped.empty()) return;
      stopped = ffmpeg_children();
      for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
    };
    const PassOutcome result = run_ffmpeg_pass(app.app(), args, options);
    if (c.stop) {
      ASSERT_EQ(stopped.size(), 1u);
      EXPECT_FALSE(result.ok());
      EXPECT_TRUE(result.stalled);
      EXPECT_EQ(result.error, "ffmpeg stopped responding: no sign of work for 1 s");
      EXPECT_NE(::kill(stopped[0], 0), 0);  // killed and reaped, not left stopped
    } else {
      EXPECT_TRUE(result.ok()) << result.error;
      EXPECT_FALSE(result.stalled);
      EXPECT_GT(std::filesystem::file_size(out), 100'000u);
    }
  }
}

}  // namespace
}  // namespace torvel
