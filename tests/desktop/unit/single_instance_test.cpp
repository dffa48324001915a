#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "platform/single_instance.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using testing::TempDir;

TEST(HandOver, BarsInsideTheFolderOrArgumentsDoNotShiftTheSplit) {
  const HandOver sent{.cwd = "/home/a|b", .args = {"/usr/bin/torvel", "torvel://auth?code=a|b", "x|y"}};
  const HandOver received = decode_hand_over(encode_hand_over(sent));
  EXPECT_EQ(received.cwd, sent.cwd);
  EXPECT_EQ(received.args, sent.args);
}

TEST(HandOver, EmptyFolderAndInvalidTextAreKept) {
  const HandOver received = decode_hand_over(std::string("\0/p\0\xff", 5));
  EXPECT_EQ(received.cwd, "");
  EXPECT_EQ(received.args, (std::vector<std::string>{"/p", "\xEF\xBF\xBD"}));
  EXPECT_TRUE(decode_hand_over("").args.empty());
}

TEST(SingleInstanceGuard, SecondLaunchHandsOverToTheRunningOne) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "com.example.app", HandOver{});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role(), SingleInstanceGuard::Role::running);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "com.example.app-siw").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::optional<HandOver> received;
  std::thread running([&] { first->accept_one([&](const HandOver& h) { received = h; }); });
  const HandOver mine{.cwd = "/w", .args = {"/bin/app", "torvel://x"}};
  auto second = SingleInstanceGuard::acquire(dir.path(), "com.example.app", mine);
  running.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::handed_over);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->cwd, "/w");
  EXPECT_EQ(received->args, mine.args);
}

TEST(SingleInstanceGuard, OtherTagIsAnsweredWithoutHandling) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  bool handled = false;
  std::thread running([&] { first->accept_one([&](const HandOver&) { handled = true; }); });
  auto answer = send_hand_over_message(dir / "id-siw", 7, encode_hand_over(HandOver{}));
  running.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 1u);
  EXPECT_FALSE(handled);
}

TEST(SingleInstanceGuard, LockHeldButNobodyListeningRunsAsOrdinaryInstance) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  std::filesystem::remove(dir / "id-siw");
  auto second = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::ordinary);
}

TEST(SingleInstanceGuard, StaleSocketOfADeadInstanceIsReplaced) {
  TempDir dir;
  testing::write_file(dir / "id-siw", "left behind");
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), SingleInstanceGuard::Role::running);
}

}  // namespace
}  // namespace torvel
