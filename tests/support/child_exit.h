// Whether a tool child ends with the program that started it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/child_process.h"

namespace torvel::testing {

// A copy of this test program (a fork) starts a child that would run for two
// minutes, from a thread that then ends, and leaves by `leave`; the child
// must be gone soon after. This process becomes the reaper of the copy's
// orphans, so it sees how the child ended.
inline void expect_child_ends_with_the_program(const std::function<void()>& leave) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    pid_t pid = 0;
    std::thread([&] {
      auto child = spawn_child(ChildCommand("/bin/sh", {"-c", "exec sleep 120"}));
      if (child) pid = child->handle->pid();
    }).join();
    // Checked, not cast to void: with _FORTIFY_SOURCE g++ warns on the cast
    // as well (GCC bug 66425).
    if (::write(report[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(1);
    leave();
    ::_exit(0);
  }
  pid_t child_pid = 0;
  ASSERT_EQ(::read(report[0], &child_pid, sizeof child_pid), static_cast<ssize_t>(sizeof child_pid));
  ::close(report[0]);
  ::close(report[1]);
  ASSERT_GT(child_pid, 0);
  ::waitpid(program, nullptr, 0);
  int status = 0;
  pid_t reaped = 0;
  for (int i = 0; i < 600 && reaped == 0; ++i) {
    reaped = ::waitpid(child_pid, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Not ours to reap: the program reaped it itself before it ended, so it
  // did not outlive it.
  if (reaped < 0 && errno == ECHILD) return;
  if (reaped == 0) ::kill(child_pid, SIGKILL), ::waitpid(child_pid, nullptr, 0);
  ASSERT_EQ(reaped, child_pid) << "the child outlived the program";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace torvel::testing
