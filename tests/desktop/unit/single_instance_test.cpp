#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  const auto launch = new_launch_id();
  ASSERT_TRUE(launch) << launch.error();
  bool handled = false;
  std::thread running([&] { first->accept_one([&](const HandOver&) { handled = true; }); });
  auto answer = send_hand_over_message(dir / "id-siw", 7, encode_hand_over(HandOver{}), *launch);
  running.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 1u);
  EXPECT_FALSE(handled);
}

// The lock decides: while the first instance holds it, a launch that cannot
// hand over fails instead of running as a second instance, and one that
// finds the lock freed meanwhile becomes the instance.
TEST(SingleInstanceGuard, WhileTheLockIsHeldNoSecondInstanceRuns) {
  TempDir dir;
  auto first = std::make_unique<SingleInstanceGuard>(*SingleInstanceGuard::acquire(dir.path(), "id", HandOver{}));
  ASSERT_EQ(first->role(), SingleInstanceGuard::Role::running);
  std::filesystem::remove(dir / "id-siw");
  auto refused = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{}, std::chrono::milliseconds(500));
  ASSERT_FALSE(refused) << "ran as a second instance";
  EXPECT_NE(refused.error().find("another instance is running"), std::string::npos) << refused.error();

  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  auto next = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{}, std::chrono::seconds(60));
  ending.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstanceGuard::Role::running);
}

// A peer that trickles its message is cut off after a short limit, not
// served for as long as it keeps sending.
TEST(SingleInstanceGuard, ATricklingPeerIsCutOff) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  std::atomic<bool> accepted_done{false};
  bool handled = false;
  std::thread running([&] {
    first->accept_one([&](const HandOver&) { handled = true; });
    accepted_done = true;
  });
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "id-siw").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::uint32_t header[2] = {hand_over_tag, 60};
  ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
  int trickled = 0;
  // One byte every half second would take 30 s.
  while (!accepted_done && trickled < 60) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
    ++trickled;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  running.join();
  ::close(fd);
  EXPECT_LT(trickled, 60) << "the peer was read for as long as it sent";
  EXPECT_FALSE(handled);
}

// Served on a thread of its own: an idle peer does not keep a second launch
// from handing over.
TEST(SingleInstanceGuard, HandOversAreServedOffTheCallersThreadPastAnIdlePeer) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HandOver> received;
  ASSERT_TRUE(first->serve([&](const HandOver& h) {
    std::lock_guard lock(mutex);
    received.push_back(h);
    changed.notify_all();
  }));
  const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "id-siw").c_str());
  ASSERT_EQ(::connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const HandOver mine{.cwd = "/w", .args = {"/bin/app", "torvel://x"}};
  auto second = SingleInstanceGuard::acquire(dir.path(), "id", mine);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::handed_over);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front().args, mine.args);
  ::close(idle);
}

int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An instance that is ending (its window closed, the process not yet gone)
// takes no hand-over it would never handle: a launch made then waits for
// the lock and becomes the instance once the first one is gone.
TEST(SingleInstanceGuard, ALaunchWhileTheFirstEndsBecomesTheNextInstance) {
  TempDir dir;
  auto first = std::make_unique<SingleInstanceGuard>(*SingleInstanceGuard::acquire(dir.path(), "id", HandOver{}));
  std::atomic<int> handled{0};
  ASSERT_TRUE(first->serve([&](const HandOver&) { ++handled; }));
  first->stop_serving();
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first.reset();
  });
  auto next = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{.cwd = "/w", .args = {"/bin/app"}},
                                           std::chrono::seconds(60));
  ending.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstanceGuard::Role::running) << "handed over to an instance that was ending";
  EXPECT_EQ(handled, 0);
}

// A hand-over still being read when the serving ends is neither handled nor
// answered, so its launch does not take it for done.
TEST(SingleInstanceGuard, AHandOverCaughtByTheEndIsNotAnswered) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  std::atomic<int> handled{0};
  ASSERT_TRUE(first->serve([&](const HandOver&) { ++handled; }));
  const int fd = connect_to(dir / "id-siw");
  ASSERT_GE(fd, 0);
  const std::string data = encode_hand_over(HandOver{.cwd = "/w", .args = {"/bin/app"}});
  const std::uint32_t header[2] = {hand_over_tag, static_cast<std::uint32_t>(data.size())};
  ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread stopping([&] { first->stop_serving(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  stopping.join();
  std::uint32_t answer = 0;
  EXPECT_LE(::recv(fd, &answer, sizeof answer, 0), 0) << "answered " << answer;
  ::close(fd);
  EXPECT_EQ(handled, 0);
}

// Records the hand-overs served on the guard's own thread.
class Deliveries {
 public:
  std::function<void(const HandOver&)> handler() {
    return [this](const HandOver& h) {
      std::lock_guard lock(mutex_);
      received_.push_back(h);
      changed_.notify_all();
    };
  }
  // Waits until one hand-over with `last_arg` has come, and gives all so far.
  std::vector<HandOver> until(const std::string& last_arg) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& h : received_) {
        if (!h.args.empty() && h.args.back() == last_arg) return true;
      }
      return false;
    });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> received_;
};

std::size_t count_with(const std::vector<HandOver>& received, const std::string& last_arg) {
  std::size_t count = 0;
  for (const auto& h : received) count += !h.args.empty() && h.args.back() == last_arg;
  return count;
}

// Idle peers connected ahead of a launch.
std::vector<int> stall(const std::filesystem::path& socket, int peers) {
  std::vector<int> idle;
  for (int i = 0; i < peers; ++i) idle.push_back(connect_to(socket));
  return idle;
}

// A launch tries again when its first attempt timed out behind idle peers;
// that first attempt, read later, must not deliver the same launch a second
// time. However soon it is served, it is delivered once.
TEST(SingleInstanceGuard, ALaunchThatTimedOutBehindIdlePeersIsDeliveredOnce) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  Deliveries deliveries;
  ASSERT_TRUE(first->serve(deliveries.handler()));
  const auto idle = stall(dir / "id-siw", 4);
  const HandOver mine{.cwd = "/w", .args = {"/bin/app", "torvel://auth?code=1"}};
  auto second = SingleInstanceGuard::acquire(dir.path(), "id", mine, std::chrono::seconds(60));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::handed_over);
  // Served in order: once this later launch is in, the earlier ones are done.
  auto later = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{.cwd = "/w", .args = {"/bin/app", "later"}});
  ASSERT_TRUE(later) << later.error();
  const auto received = deliveries.until("later");
  EXPECT_EQ(count_with(received, "torvel://auth?code=1"), 1u);
  EXPECT_EQ(count_with(received, "later"), 1u);
  for (const int fd : idle) ::close(fd);
}

// Keeps `count` idle connections open to `socket` until stopped: each one the
// instance drops is made again at once.
class IdlePeers {
 public:
  IdlePeers(std::filesystem::path socket, std::size_t count)
      : socket_(std::move(socket)), count_(count), thread_([this] { keep(); }) {}
  ~IdlePeers() {
    stop_ = true;
    thread_.join();
    for (const int fd : open_) ::close(fd);
  }
  // Waits until all are connected at once.
  bool all_connected() {
    for (int i = 0; i < 600 && connected_ < count_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return connected_ == count_;
  }
  [[nodiscard]] std::size_t connected() const { return connected_; }
  [[nodiscard]] std::size_t made() const { return made_; }

 private:
  void keep() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    while (!stop_) {
      // Dropped ones go; a full listen queue is tried again shortly.
      std::erase_if(open_, [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) == 0) return false;
        ::close(fd);
        return true;
      });
      while (open_.size() < count_) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          break;
        }
        open_.push_back(fd);
        ++made_;
      }
      connected_ = open_.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::filesystem::path socket_;
  std::size_t count_;
  std::vector<int> open_;
  std::atomic<std::size_t> connected_{0};
  std::atomic<std::size_t> made_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fifty idle peers, each made again as soon as it is dropped, never keep a
// launch from handing over: it is delivered, once, while they stay.
TEST(SingleInstanceGuard, FiftyIdlePeersDoNotHoldUpALaunch) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  Deliveries deliveries;
  ASSERT_TRUE(first->serve(deliveries.handler()));
  IdlePeers idle(dir / "id-siw", 50);
  EXPECT_TRUE(idle.all_connected()) << idle.connected() << " of 50 connected";
  const HandOver mine{.cwd = "/w", .args = {"/bin/app", "torvel://auth?code=idle"}};
  auto second = SingleInstanceGuard::acquire(dir.path(), "id", mine, std::chrono::seconds(60));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::handed_over);
  EXPECT_EQ(count_with(deliveries.until("torvel://auth?code=idle"), "torvel://auth?code=idle"), 1u);
}

// Past the number read at once, a new connection drops the oldest: a launch
// behind 100 idle peers still hands over.
TEST(SingleInstanceGuard, ANewConnectionDropsTheOldestPastTheLimit) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  Deliveries deliveries;
  ASSERT_TRUE(first->serve(deliveries.handler()));
  IdlePeers idle(dir / "id-siw", 2 * SingleInstanceGuard::max_open);
  for (int i = 0; i < 600 && idle.made() < 3 * SingleInstanceGuard::max_open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const HandOver mine{.cwd = "/w", .args = {"/bin/app", "torvel://many"}};
  auto second = SingleInstanceGuard::acquire(dir.path(), "id", mine, std::chrono::seconds(60));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(count_with(deliveries.until("torvel://many"), "torvel://many"), 1u);
}

// A frame as a launch sends it: tag, data length, data, launch id.
std::string frame(const HandOver& hand_over, std::uint8_t id_byte) {
  const std::string data = encode_hand_over(hand_over);
  const std::uint32_t header[2] = {hand_over_tag, static_cast<std::uint32_t>(data.size())};
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  bytes += data;
  bytes += std::string(16, static_cast<char>(id_byte));
  return bytes;
}

// A peer that gave up before its hand-over was read is not handled: it
// tries again and is handled then. The instance is busy handling another
// launch while the peer sends and goes, so its turn comes only after that.
TEST(SingleInstanceGuard, APeerGoneBeforeItsTurnIsNotHandled) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  Deliveries deliveries;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool peer_gone = false;
  ASSERT_TRUE(first->serve([&, record = deliveries.handler()](const HandOver& h) {
    if (!h.args.empty() && h.args.back() == "busy") {
      std::unique_lock lock(mutex);
      busy = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return peer_gone; });
    }
    record(h);
  }));
  std::thread busy_launch([&] {
    (void)SingleInstanceGuard::acquire(dir.path(), "id", HandOver{.cwd = "/w", .args = {"/bin/app", "busy"}});
  });
  bool was_busy = false;
  {
    std::unique_lock lock(mutex);
    was_busy = changed.wait_for(lock, std::chrono::seconds(60), [&] { return busy; });
  }
  if (was_busy) {
    const int gone = connect_to(dir / "id-siw");
    EXPECT_GE(gone, 0);
    const std::string bytes = frame(HandOver{.cwd = "/w", .args = {"/bin/app", "gone"}}, 7);
    EXPECT_EQ(::send(gone, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::close(gone);
  }
  {
    const std::lock_guard lock(mutex);
    peer_gone = true;
    changed.notify_all();
  }
  busy_launch.join();
  ASSERT_TRUE(was_busy) << "the busy launch was never handled";
  auto later = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{.cwd = "/w", .args = {"/bin/app", "later"}});
  ASSERT_TRUE(later) << later.error();
  const auto received = deliveries.until("later");
  EXPECT_EQ(count_with(received, "busy"), 1u);
  EXPECT_EQ(count_with(received, "gone"), 0u);
}

// Every attempt of a launch carries its id: a repeat is answered, as the
// launch waits for that, but handled only once; another launch, also with
// the same arguments, is handled.
TEST(SingleInstanceGuard, EachLaunchIsHandledOnceHoweverOftenItIsSent) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{});
  ASSERT_TRUE(first);
  Deliveries deliveries;
  ASSERT_TRUE(first->serve(deliveries.handler()));
  auto a = new_launch_id();
  auto b = new_launch_id();
  ASSERT_TRUE(a && b);
  ASSERT_NE(*a, *b);
  const std::string data = encode_hand_over(HandOver{.cwd = "/w", .args = {"/bin/app", "torvel://x"}});
  for (const LaunchId* launch : {&*a, &*a, &*b, &*a, &*b}) {
    auto answer = send_hand_over_message(dir / "id-siw", hand_over_tag, data, *launch);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 1u);
  }
  auto later = SingleInstanceGuard::acquire(dir.path(), "id", HandOver{.cwd = "/w", .args = {"/bin/app", "later"}});
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(count_with(deliveries.until("later"), "torvel://x"), 2u);
}

// An instance that reads tag and data only, answers and closes with the id
// unread still takes the hand-over as handed over.
TEST(SingleInstanceGuard, AnInstanceThatReadsNoIdStillTakesTheHandOver) {
  TempDir dir;
  const auto path = dir / "id-siw";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const std::string data = encode_hand_over(HandOver{.cwd = "/w", .args = {"/bin/app", "torvel://x"}});
  const auto launch = new_launch_id();
  ASSERT_TRUE(launch) << launch.error();
  std::string read_data;
  std::thread older([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::uint32_t header[2] = {0, 0};
    if (::recv(fd, header, sizeof header, MSG_WAITALL) == static_cast<ssize_t>(sizeof header)) {
      read_data.resize(header[1]);
      if (::recv(fd, read_data.data(), read_data.size(), MSG_WAITALL) == static_cast<ssize_t>(read_data.size())) {
        const std::uint32_t answer = 1;
        (void)::send(fd, &answer, sizeof answer, MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  });
  auto answer = send_hand_over_message(path, hand_over_tag, data, *launch);
  older.join();
  ::close(listener);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 1u);
  EXPECT_EQ(read_data, data);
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
