#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "platform/linux/unique_fd.h"

namespace torvel {

namespace {

constexpr std::uint32_t max_hand_over_bytes = 1 << 20;
constexpr int answer_wait_seconds = 5;
// All a peer gets to connect, send its message and take the answer.
constexpr auto connection_limit = std::chrono::seconds(2);
// How long `accept_one` waits for a peer to connect.
constexpr auto accept_wait = std::chrono::seconds(10);
constexpr auto retry_pause = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Moves all `size` bytes, `step(done)` sending or receiving what is left
// after the first `done`; a signal's interruption is tried again. When the
// socket would block, `wait_ready` says whether to try again.
template <typename Step, typename WaitReady>
bool transfer_all(std::size_t size, Step step, WaitReady wait_ready) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_ready()) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::filesystem::path lock_path(const std::filesystem::path& folder, const std::string& identifier) {
  return folder / (identifier + "-sim");
}

std::filesystem::path socket_path(const std::filesystem::path& folder, const std::string& identifier) {
  return folder / (identifier + "-siw");
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Both on a blocking socket with time-outs of its own: a time-out ends them.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  return transfer_all(
      size, [&](std::size_t done) { return ::send(fd, bytes + done, size - done, MSG_NOSIGNAL); },
      [] { return false; });
}

bool read_all(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  return transfer_all(
      size, [&](std::size_t done) { return ::recv(fd, bytes + done, size - done, 0); }, [] { return false; });
}

// Listens on `path`, created private to the user before anyone can connect.
std::expected<UniqueFd, std::string> listen_on(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(io_error_text(errno));
  // A socket left by an instance that died; we hold the lock, so it is stale.
  ::unlink(path.c_str());
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  ::umask(old_mask);
  // A launch's connect waits while the queue is full: it holds as many as
  // are read at once.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd.get(), static_cast<int>(SingleInstanceGuard::max_open)) != 0) {
    return std::unexpected(io_error_text(bound != 0 ? bind_error : errno));
  }
  return fd;
}

// Accepts one connection, non-blocking; none when the peer left meanwhile
// or belongs to another user (dropped unanswered).
UniqueFd accept_peer(int listen_fd) {
  UniqueFd connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!connection) return connection;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    return UniqueFd();
  }
  return connection;
}

}  // namespace

// A connection's frame as it arrives: tag and length, the data, and for a
// hand-over the launch's id. Nothing past the frame is read, so a peer that
// has gone still shows as gone.
class SingleInstanceGuard::FrameReader {
 public:
  enum class State { reading, complete, failed };

  // Takes what the non-blocking socket holds now.
  State read_from(int fd) {
    for (;;) {
      const std::size_t wanted = frame_size();
      if (wanted == 0) return State::failed;
      if (bytes_.size() == wanted) return State::complete;
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, wanted - bytes_.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return State::reading;
      if (n <= 0) return State::failed;
      bytes_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  [[nodiscard]] std::uint32_t tag() const { return header(0); }
  [[nodiscard]] std::string_view data() const { return std::string_view(bytes_).substr(header_bytes, header(1)); }
  [[nodiscard]] LaunchId launch() const {
    LaunchId id{};
    if (tag() == hand_over_tag) std::memcpy(id.data(), bytes_.data() + header_bytes + header(1), id.size());
    return id;
  }

 private:
  static constexpr std::size_t header_bytes = 2 * sizeof(std::uint32_t);

  [[nodiscard]] std::uint32_t header(std::size_t i) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + i * sizeof value, sizeof value);
    return value;
  }
  // The frame's whole length as far as it is known; 0 for one too long.
  [[nodiscard]] std::size_t frame_size() const {
    if (bytes_.size() < header_bytes) return header_bytes;
    if (header(1) > max_hand_over_bytes) return 0;
    return header_bytes + header(1) + (tag() == hand_over_tag ? std::tuple_size_v<LaunchId> : 0);
  }

  std::string bytes_;
};

std::string encode_hand_over(const HandOver& hand_over) {
  std::string data = hand_over.cwd;
  data.push_back('\0');
  for (const auto& arg : hand_over.args) {
    data += arg;
    data.push_back('\0');
  }
  return data;
}

HandOver decode_hand_over(std::string_view data) {
  std::vector<std::string> pieces;
  while (!data.empty()) {
    const auto end = data.find('\0');
    pieces.push_back(utf8_lossy(data.substr(0, end)));
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  HandOver hand_over;
  if (pieces.empty()) return hand_over;
  hand_over.cwd = std::move(pieces.front());
  hand_over.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return hand_over;
}

std::expected<LaunchId, std::string> new_launch_id() {
  LaunchId id{};
  std::size_t filled = 0;
  while (filled < id.size()) {
    const ssize_t n = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot make a launch id: " + io_error_text(errno));
    filled += static_cast<std::size_t>(n);
  }
  return id;
}

std::filesystem::path single_instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') return runtime;
  return g_get_user_runtime_dir();
}

HandOver this_launch(const std::vector<std::string>& args) {
  HandOver hand_over{.cwd = {}, .args = args};
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (!error && g_utf8_validate(cwd.c_str(), -1, nullptr)) hand_over.cwd = cwd.string();
  return hand_over;
}

std::expected<std::uint32_t, std::string> send_hand_over_message(const std::filesystem::path& path, std::uint32_t tag,
                                                                 std::string_view data, const LaunchId& launch) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(io_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(io_error_text(errno));
  }
  set_timeout(fd.get(), answer_wait_seconds);
  const std::uint32_t header[2] = {tag, static_cast<std::uint32_t>(data.size())};
  std::string frame(reinterpret_cast<const char*>(header), sizeof header);
  frame += data;
  frame.append(reinterpret_cast<const char*>(launch.data()), launch.size());
  // An instance that reads no id may answer and close before it is all
  // written; its answer still counts.
  const bool written = write_all(fd.get(), frame.data(), frame.size());
  std::uint32_t answer = 0;
  const bool ok = (written || errno == EPIPE || errno == ECONNRESET) && read_all(fd.get(), &answer, sizeof answer);
  const int code = errno;
  if (!ok) return std::unexpected("the running instance did not answer: " + io_error_text(code));
  return answer;
}

// The launches handled lately, the oldest forgotten first.
class SingleInstanceGuard::RecentLaunches {
 public:
  bool contains(const LaunchId& id) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (ids_[i] == id) return true;
    }
    return false;
  }
  void add(const LaunchId& id) {
    const std::lock_guard lock(mutex_);
    ids_[next_] = id;
    next_ = (next_ + 1) % ids_.size();
    if (count_ < ids_.size()) ++count_;
  }

 private:
  std::mutex mutex_;
  std::array<LaunchId, remembered_launches> ids_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

struct SingleInstanceGuard::Server {
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::atomic<bool> ending{false};
  std::thread thread;

  ~Server() {
    ending = true;
    if (thread.joinable()) {
      const char stop = 1;
      while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
  }
};

SingleInstanceGuard::SingleInstanceGuard(Role role, UniqueFd lock_fd, UniqueFd listen_fd)
    : role_(role),
      lock_fd_(std::move(lock_fd)),
      listen_fd_(std::move(listen_fd)),
      recent_(role == Role::running ? std::make_unique<RecentLaunches>() : nullptr) {}

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const std::filesystem::path& folder,
                                                                             const std::string& identifier,
                                                                             const HandOver& mine,
                                                                             std::chrono::milliseconds wait) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto lock = lock_path(folder, identifier);
  UniqueFd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_fd) return std::unexpected("cannot open " + lock.string() + ": " + io_error_text(errno));
  const auto deadline = Clock::now() + wait;
  const std::string message = encode_hand_over(mine);
  // One id for every attempt: each may be read, however late.
  const auto launch = new_launch_id();
  if (!launch) return std::unexpected(launch.error());
  std::string last_error;
  // The lock decides: whoever holds it is the instance. Its socket may not
  // be listening yet, or may be busy; the lock may come free meanwhile.
  for (;;) {
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_on(socket_path(folder, identifier));
      if (!listening) return std::unexpected("cannot listen for second launches: " + listening.error());
      return SingleInstanceGuard(Role::running, std::move(lock_fd), std::move(*listening));
    }
    if (const int code = errno; code != EWOULDBLOCK && code != EINTR) {
      return std::unexpected("cannot lock " + lock.string() + ": " + io_error_text(code));
    }
    auto sent = send_hand_over_message(socket_path(folder, identifier), hand_over_tag, message, *launch);
    if (sent) return SingleInstanceGuard(Role::handed_over, UniqueFd(), UniqueFd());
    last_error = sent.error();
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(retry_pause);
  }
  return std::unexpected("another instance is running but takes no hand-over (" + last_error + ")");
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::move(other.lock_fd_)),
      listen_fd_(std::move(other.listen_fd_)),
      recent_(std::move(other.recent_)) {
  // The serving thread refers to the guard it was started on.
  if (other.server_) std::abort();
}

// The lock is let go last, once nothing is served any more.
SingleInstanceGuard::~SingleInstanceGuard() { stop_serving(); }

void SingleInstanceGuard::stop_serving() {
  server_.reset();  // before the socket it watches is closed
  listen_fd_.reset();
}

void SingleInstanceGuard::accept_one(const std::function<void(const HandOver&)>& handle) const {
  if (!wait_for(listen_fd_.get(), POLLIN, Clock::now() + accept_wait)) return;
  const UniqueFd connection = accept_peer(listen_fd_.get());
  if (!connection) return;
  const auto deadline = Clock::now() + connection_limit;
  FrameReader frame;
  for (;;) {
    const auto state = frame.read_from(connection.get());
    if (state == FrameReader::State::complete) break;
    if (state == FrameReader::State::failed || !wait_for(connection.get(), POLLIN, deadline)) return;
  }
  answer_frame(connection.get(), frame, handle, nullptr);
}

void SingleInstanceGuard::answer_frame(int fd, const FrameReader& frame,
                                       const std::function<void(const HandOver&)>& handle,
                                       const std::atomic<bool>* ending) const {
  // An instance that is ending would take the hand-over and never handle
  // it: unanswered, the launch waits for the lock instead.
  if (ending != nullptr && ending->load()) return;
  // Four bytes into a socket nothing was sent on yet: they always fit.
  const std::uint32_t answer = 1;
  const auto send_answer = [&] { (void)::send(fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT); };
  if (frame.tag() != hand_over_tag) return send_answer();
  const LaunchId launch = frame.launch();
  if (recent_->contains(launch)) return send_answer();
  // Gone means it timed out waiting and tries again, or has given up.
  pollfd entry{fd, 0, 0};
  if (::poll(&entry, 1, 0) != 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) return;
  handle(decode_hand_over(frame.data()));
  recent_->add(launch);
  send_answer();
}

// Every connection is read as its bytes come, each within its own limit, so
// that no peer waits behind another.
void SingleInstanceGuard::serve_connections(int wake_fd, const std::function<void(const HandOver&)>& handle,
                                            const std::atomic<bool>& ending) const {
  struct Open {
    UniqueFd fd;
    Clock::time_point deadline;
    FrameReader frame;
  };
  std::deque<Open> open;  // the oldest first: the first to run out of time
  std::vector<pollfd> entries;
  for (;;) {
    const auto now = Clock::now();
    while (!open.empty() && open.front().deadline <= now) open.pop_front();
    entries.assign({{listen_fd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}});
    for (const Open& connection : open) entries.push_back({connection.fd.get(), POLLIN, 0});
    const int wait = open.empty() ? -1 : std::max(remaining_ms(open.front().deadline), 1);
    if (::poll(entries.data(), entries.size(), wait) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    std::vector<bool> done(open.size(), false);
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (entries[i + 2].revents == 0) continue;
      const auto state = open[i].frame.read_from(open[i].fd.get());
      if (state == FrameReader::State::reading) continue;
      if (state == FrameReader::State::complete) answer_frame(open[i].fd.get(), open[i].frame, handle, &ending);
      done[i] = true;
    }
    for (std::size_t i = open.size(); i-- > 0;) {
      if (done[i]) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (entries[0].revents != 0) {
      UniqueFd connection = accept_peer(listen_fd_.get());
      if (!connection) continue;
      if (open.size() == SingleInstanceGuard::max_open) open.pop_front();
      open.push_back(Open{.fd = std::move(connection), .deadline = Clock::now() + connection_limit, .frame = {}});
    }
  }
}

std::expected<void, std::string> SingleInstanceGuard::serve(std::function<void(const HandOver&)> handle) {
  if (role_ != Role::running || server_) return std::unexpected(std::string("not the running instance"));
  auto server = std::make_unique<Server>();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(io_error_text(errno));
  server->wake_read = UniqueFd(wake[0]);
  server->wake_write = UniqueFd(wake[1]);
  try {
    server->thread = std::thread([this, wake_fd = wake[0], ending = &server->ending, handle = std::move(handle)] {
      serve_connections(wake_fd, handle, *ending);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(io_error_text(error.code().value()));
  }
  server_ = std::move(server);
  return {};
}

}  // namespace torvel
