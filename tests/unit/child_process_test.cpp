/*
 * Exercises spawn_child, whose event stream yields stdout and stderr lines and then a
 * ChildTerminated, and run_to_completion, which gathers whole outputs and an exit code or fails
 * with a message on a start failure, a time limit or a stall. Tests use /bin/sh scripts to make
 * children that exit with a code, hang, close their outputs or write slowly. They also check
 * kill_child, dropping the handle, pipes leaking between concurrent starts, and that children end
 * with the test program.
 */
#include "platform/core/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "child_exit.h"

namespace torvel {
namespace {

// Runs `script` under /bin/sh -c for shell syntax; tests that need none start the program
// directly.
ChildCommand shell(const std::string& script) { return ChildCommand{"/bin/sh", {"-c", script}}; }

// Collects events until next() yields none, which the tests treat as the end of the stream.
std::vector<ChildEvent> drain(ChildEventStream& events) {
  std::vector<ChildEvent> all;
  while (auto event = events.next()) all.push_back(std::move(*event));
  return all;
}

TEST(ChildProcess, ReportsLinesOfBothStreamsAndTheLastPartialLineBeforeTermination) {
  auto child = spawn_child(shell("printf 'one\\ntwo\\nthree'; printf 'err1\\nerr-tail' >&2; exit 3"));
  ASSERT_TRUE(child) << child.error();
  auto events = drain(*child->events);
  std::vector<std::string> out, err;
  // Every event but the last is checked here, since the last must be the termination.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    if (auto* line = std::get_if<ChildStdout>(&events[i])) out.push_back(line->line);
    if (auto* line = std::get_if<ChildStderr>(&events[i])) err.push_back(line->line);
    EXPECT_FALSE(std::holds_alternative<ChildTerminated>(events[i])) << "termination before the end";
  }
  // "three" and "err-tail" have no line end, yet they still arrive as lines before the
  // termination.
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err1", "err-tail"}));
  ASSERT_FALSE(events.empty());
  auto* done = std::get_if<ChildTerminated>(&events.back());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->code, 3);
}

TEST(ChildProcess, RunToCompletionCollectsBothOutputsAndTheExitCode) {
  auto result = run_to_completion(shell("printf out; printf err >&2; exit 7"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 7);
  EXPECT_EQ(result->stdout_bytes, "out");
  EXPECT_EQ(result->stderr_bytes, "err");
}

TEST(ChildProcess, RunToCompletionGivesTheChildAnEmptyStandardInput) {
  auto result = run_to_completion(shell("cat; echo done"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "done\n");
}

TEST(ChildProcess, AMissingProgramFailsToStartWithTheSystemMessage) {
  auto result = run_to_completion(ChildCommand{"/nonexistent/tool", {}});
  ASSERT_FALSE(result);
  // A start failure is an error result, not a ChildTerminated; the expected text is the system's
  // message followed by the error number.
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(spawn_child(ChildCommand{"/nonexistent/tool", {}}));
}

TEST(ChildProcess, ArgumentsArePassedAsTheyAreWithoutAShell) {
  auto result = run_to_completion(ChildCommand{"/bin/echo", {"a b", "$HOME", ";", "*"}});
  ASSERT_TRUE(result);
  // /bin/echo joins its arguments with spaces; with $HOME and * left unexpanded, no shell ran.
  EXPECT_EQ(result->stdout_bytes, "a b $HOME ; *\n");
}

TEST(ChildProcess, ANulByteInAnArgumentIsRefused) {
  auto result = run_to_completion(ChildCommand{"/bin/echo", {std::string("a\0b", 3)}});
  EXPECT_FALSE(result);
}

TEST(ChildProcess, KillEndsARunningChildWithoutAnExitCode) {
  auto child = spawn_child(shell("echo started; exec sleep 60"));
  ASSERT_TRUE(child);
  auto first = child->events->next();
  // The first line shows the child is running before it is killed.
  ASSERT_TRUE(first && std::holds_alternative<ChildStdout>(*first));
  ASSERT_TRUE(kill_child(*child->handle));
  auto events = drain(*child->events);
  ASSERT_FALSE(events.empty());
  auto* done = std::get_if<ChildTerminated>(&events.back());
  ASSERT_NE(done, nullptr);
  // A child ended by a signal has no exit code; the signal field names the signal instead.
  EXPECT_FALSE(done->code.has_value());
  EXPECT_EQ(done->signal, SIGKILL);
  // A child that has already ended counts as killed.
  EXPECT_TRUE(kill_child(*child->handle));
}

TEST(ChildProcess, DroppingTheHandleDoesNotStopTheChild) {
  auto child = spawn_child(shell("read line; echo got:$line"));
  ASSERT_TRUE(child);
  // A copy of the events pointer keeps the stream reachable after the handle is released.
  auto events = child->events;
  child->handle.reset();  // closes its standard input: `read` sees the end
  auto all = drain(*events);
  ASSERT_GE(all.size(), 2u);
  // The line is "got:" with nothing after it, because read met the end of its input.
  EXPECT_EQ(std::get<ChildStdout>(all[0]).line, "got:");
  EXPECT_EQ(std::get<ChildTerminated>(all.back()).code, 0);
}

TEST(ChildProcess, ASiblingStartedAtTheSameTimeNeverHoldsAnotherChildsOutputOpen) {
  // Long-lived siblings start while short children start on other threads;
  // if a sibling inherited a short child's pipe, that child's output would
  // not end until the sibling does.
  std::vector<std::shared_ptr<ChildHandle>> sleepers;
  std::mutex sleepers_mutex;
  std::vector<std::future<bool>> quick;
  for (int i = 0; i < 8; ++i) {
    quick.push_back(std::async(std::launch::async, [] {
      auto child = spawn_child(shell("echo quick"));
      if (!child) return false;
      drain(*child->events);
      return true;
    }));
    // Each sleeper thread is joined at once, so sleepers start one at a time while the quick
    // children start concurrently on async threads.
    std::thread([&] {
      auto sleeper = spawn_child(shell("exec sleep 120"));
      if (sleeper) {
        std::lock_guard lock(sleepers_mutex);
        sleepers.push_back(sleeper->handle);
      }
    }).join();
  }
  for (auto& q : quick) {
    // A leaked pipe would hold a quick child's output open for the sleeper's 120 s, so a 60 s wait
    // tells a leak apart from normal delay.
    ASSERT_EQ(q.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(q.get());
  }
  // Sleepers are killed so that none outlive the test.
  for (auto& s : sleepers) EXPECT_TRUE(kill_child(*s));
}

TEST(ChildProcess, RunToCompletionKillsAChildThatOutlivesItsTimeLimit) {
  // The word after the script becomes $0, so the script writes its own pid to that file; exec
  // keeps that pid for sleep.
  ChildCommand command("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 60", ::testing::TempDir() + "/hung-pid"});
  command.time_limit = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto result = run_to_completion(command);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "sh did not finish within 300 ms");
  // The 30 s bound shows the 300 ms limit, not the 60 s sleep, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Killed, not left running.
  std::ifstream pid_file(::testing::TempDir() + "/hung-pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  // kill with signal 0 sends nothing; a nonzero result means the sleep process is gone.
  EXPECT_NE(::kill(pid, 0), 0);

  // The same command object runs again with new arguments and a 30 s limit, and a quick child
  // finishes normally.
  command.time_limit = std::chrono::seconds(30);
  command.args = {"-c", "echo quick"};
  auto quick = run_to_completion(command);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->stdout_bytes, "quick\n");
}

TEST(ChildProcess, RunToCompletionKillsAChildThatClosesItsOutputsAndHangs) {
  // Closing both outputs ends the pipes early while the process keeps running, so the time limit
  // must still apply after the output ends.
  ChildCommand command("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 60"});
  command.time_limit = std::chrono::milliseconds(300);
  auto result = run_to_completion(command);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "sh did not finish within 300 ms");
}

// A child awaited whole is killed once it shows no sign of work for the
// stall limit, its outputs open or closed; bytes without a line end are a
// sign.
TEST(ChildProcess, RunToCompletionKillsAChildThatStalls) {
  const struct {
    const char* name;
    const char* script;
    bool stalled;
  } cases[] = {
      {"silent", "exec sleep 60", true},
      {"outputs closed", "exec >&- 2>&-; exec sleep 60", true},
      {"a byte every 50 ms",
       "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do printf x; sleep 0.05; done", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildCommand command("/bin/sh", {"-c", c.script});
    // The stall limit is 400 ms. The writing case runs for about 1 s in total, longer than the
    // limit, but writes a byte every 50 ms, so it is never silent that long and must finish.
    command.stall_limit = std::chrono::milliseconds(400);
    auto result = run_to_completion(command);
    if (c.stalled) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "sh stopped responding: no sign of work for 400 ms");
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->stdout_bytes, std::string(20, 'x'));
    }
  }
}

TEST(ChildProcess, AChildGetsTheEnvironmentItsCommandNames) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> environment;
    std::string expected;  // empty: the program's own
  } cases[] = {
      {"its own", std::vector<std::string>{"ONLY=1", "PATH=/nowhere"}, "ONLY=1\nPATH=/nowhere\n"},
      {"none at all", std::vector<std::string>{}, ""},
      {"the program's", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ChildCommand command("/usr/bin/env");
    command.environment = c.environment;
    auto result = run_to_completion(command);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    // With an environment given, the child sees exactly those entries in order; an empty list
    // gives it none.
    if (c.environment) {
      EXPECT_EQ(result->stdout_bytes, c.expected) << c.name;
    } else {
      // Without one, the child inherits this program's environment, which the test checks through
      // PATH.
      EXPECT_NE(result->stdout_bytes.find("PATH=" + std::string(std::getenv("PATH"))), std::string::npos) << c.name;
    }
  }
  ChildCommand nul("/usr/bin/env");
  // An entry with a NUL inside fails before the child starts, with its own message.
  nul.environment = std::vector<std::string>{std::string("A=b\0c", 5)};
  auto refused = run_to_completion(nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "environment entry contains a NUL byte");
}

// Linux sends the parent-death signal when the thread that started a child
// ends: a child started by a short-lived thread must not die with it.
TEST(ChildProcess, AChildOutlivesTheThreadThatStartedIt) {
  std::optional<SpawnedChild> child;
  std::thread([&] {
    auto spawned = spawn_child(shell("sleep 1; echo still here"));
    // SpawnedChild is moved out, so the child is still reachable after the starting thread ends.
    if (spawned) child = std::move(*spawned);
  }).join();
  ASSERT_TRUE(child.has_value());
  auto events = drain(*child->events);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::get<ChildStdout>(events[0]).line, "still here");
  EXPECT_EQ(std::get<ChildTerminated>(events.back()).code, 0);
}

TEST(ChildProcess, AChildEndsWhenTheProgramIsKilled) {
  testing::expect_child_ends_with_the_program([] { ::raise(SIGKILL); });
}

TEST(ChildProcess, AChildEndsWhenTheProgramExits) {
  testing::expect_child_ends_with_the_program([] {
    // std::_Exit runs no atexit handlers or static destructors, so end_all_children is called just
    // before it.
    end_all_children();
    std::_Exit(0);
  });
}

}  // namespace
}  // namespace torvel
