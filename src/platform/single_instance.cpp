/*
 * Keeps one running instance per identifier. The first launch takes an exclusive flock on
 * "<identifier>-sim" in the runtime folder and listens on the Unix socket "<identifier>-siw". A
 * later launch that finds the lock held connects, sends its working folder and arguments, and is
 * marked as handed over once it gets an answer. Each message is two native-order 32-bit words, tag
 * and length, then the payload, answered by one 32-bit word. A launch whose hand-over fails runs
 * as an ordinary instance, with neither the lock nor the socket.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/text.h"

namespace torvel {

namespace {

// Hand-overs longer than 1 MiB (1,048,576 bytes) are closed unanswered.
constexpr std::uint32_t max_hand_over_bytes = 1 << 20;
// A sender waits up to 30 seconds for the answer, but the running side allows only 3 seconds for
// each read, so a stalled client cannot hold the accept path long.
constexpr int answer_wait_seconds = 30;
constexpr int read_wait_seconds = 3;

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
  // The path needs room for its terminating NUL, so a length equal to sun_path's size is refused
  // too.
  if (text.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process, and a return of 0 counts as failure.
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed before all bytes arrived; a timeout also ends here as a
    // failure.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Listens on `path`, created private to the user before anyone can connect.
std::expected<int, std::string> listen_on(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_error_text(errno));
  // A socket left by an instance that died; we hold the lock, so it is stale.
  ::unlink(path.c_str());
  // A 0177 umask makes bind create the socket file with mode 0600, so no other user can connect in
  // the gap before chmod.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    // Picks bind's saved errno when bind failed, and otherwise the errno of chmod or listen.
    const int code = bound != 0 ? bind_error : errno;
    ::close(fd);
    return std::unexpected(io_error_text(code));
  }
  return fd;
}

}  // namespace

// A cwd of "/w" with args ["app", "x"] encodes as "/w\0app\0x\0", so each piece ends with a NUL.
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
    // A last piece without a trailing NUL is kept; when the NUL is there, the emptied view ends
    // the loop instead.
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  HandOver hand_over;
  // Empty data gives an empty cwd and no args; otherwise the first piece is the cwd.
  if (pieces.empty()) return hand_over;
  hand_over.cwd = std::move(pieces.front());
  hand_over.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return hand_over;
}

std::filesystem::path single_instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') return runtime;
  return g_get_user_runtime_dir();
}

HandOver this_launch(const std::vector<std::string>& args) {
  HandOver hand_over{.cwd = {}, .args = args};
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  // A working folder that cannot be read, or whose name is not valid UTF-8, leaves cwd empty.
  if (!error && g_utf8_validate(cwd.c_str(), -1, nullptr)) hand_over.cwd = cwd.string();
  return hand_over;
}

std::expected<std::uint32_t, std::string> send_hand_over_message(const std::filesystem::path& path,
                                                                 std::uint32_t tag, std::string_view data) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(io_error_text(code));
  }
  set_timeout(fd, answer_wait_seconds);
  const std::uint32_t header[2] = {tag, static_cast<std::uint32_t>(data.size())};
  std::uint32_t answer = 0;
  const bool ok = write_all(fd, header, sizeof header) && write_all(fd, data.data(), data.size()) &&
                  read_all(fd, &answer, sizeof answer);
  const int code = errno;
  ::close(fd);
  if (!ok) return std::unexpected("the running instance did not answer: " + io_error_text(code));
  return answer;
}

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const std::filesystem::path& folder,
                                                                             const std::string& identifier,
                                                                             const HandOver& mine) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto lock = lock_path(folder, identifier);
  // The lock file is never removed: holding the flock, not the file's existence, marks the running
  // instance.
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected("cannot open " + lock.string() + ": " + io_error_text(errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    auto listening = listen_on(socket_path(folder, identifier));
    if (!listening) {
      ::close(lock_fd);
      return std::unexpected("cannot listen for second launches: " + listening.error());
    }
    return SingleInstanceGuard(Role::running, lock_fd, *listening);
  }
  const int lock_error = errno;
  ::close(lock_fd);
  if (lock_error != EWOULDBLOCK) return std::unexpected("cannot lock " + lock.string() + ": " + io_error_text(lock_error));
  // Only whether the message got an answer matters; the answer's value is not checked.
  if (send_hand_over_message(socket_path(folder, identifier), hand_over_tag, encode_hand_over(mine))) {
    return SingleInstanceGuard(Role::handed_over, -1, -1);
  }
  // The running instance did not take the hand-over, so this launch runs on its own, holding
  // neither lock nor socket.
  return SingleInstanceGuard(Role::ordinary, -1, -1);
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : role_(other.role_), lock_fd_(other.lock_fd_), listen_fd_(other.listen_fd_) {
  other.lock_fd_ = -1;
  other.listen_fd_ = -1;
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Closing the lock descriptor releases the flock, which lets the next launch become the running
  // instance. The socket file stays behind for that launch to unlink.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstanceGuard::accept_one(const std::function<void(const HandOver&)>& handle) const {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t length = sizeof peer;
  // Only processes with the same user id may hand over; any other peer is closed unanswered.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return;
  }
  set_timeout(fd, read_wait_seconds);
  std::uint32_t header[2] = {0, 0};
  if (!read_all(fd, header, sizeof header) || header[1] > max_hand_over_bytes) {
    ::close(fd);
    return;
  }
  std::string data(header[1], '\0');
  if (!read_all(fd, data.data(), data.size())) {
    ::close(fd);
    return;
  }
  // Messages with other tags are read in full and answered, but not handled.
  if (header[0] == hand_over_tag) handle(decode_hand_over(data));
  const std::uint32_t answer = 1;
  // The answer is 1 whatever the tag, and a failed answer write is ignored.
  write_all(fd, &answer, sizeof answer);
  ::close(fd);
}

}  // namespace torvel
