/*
 * Tests LocalFileProtocol, the loopback HTTP server that serves files of one folder under URLs
 * carrying a token, together with its helpers for Range headers, request path decoding and the
 * folder check. The helpers are checked case by case. The server tests talk to it over real
 * sockets through HttpClient, which sends raw requests and can stop reading so that a response
 * backs up. Other checks watch the process from outside: resident memory in /proc/self/status,
 * open descriptors in /proc/self/fd, and the listen backlog through ss. Each test starts its own
 * server and reads the port from the end of its origin.
 */
#include "platform/core/local_file_protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/child_process.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// A raw HTTP/1.1 client on 127.0.0.1, so that a test can stop reading.
class HttpClient {
 public:
  // Connects when constructed; a failed connect is only recorded in connected_, so callers assert
  // it themselves.
  explicit HttpClient(int port, int receive_buffer = 4096) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Reads give up after 30 seconds, so a server that never answers or never closes fails the
    // test rather than hanging it.
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A small receive buffer, so that an unread response backs up at once.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  ~HttpClient() {
    // close() sets fd_ to -1, so the destructor does not close the socket a second time.
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }
  void send_raw(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE and
    // ending the test process.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // True once the server has closed its end: everything it sent is read and
  // the next read finds the end of the stream (false on the 30-s time-out).
  bool closed_by_server() {
    // Drains until recv reports the end or an error. The final non-blocking read returns 0 only at
    // end of stream and -1 after the receive time-out.
    while (read_some()) {
    }
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

  void send_get(const std::string& path, const std::string& extra = "") {
    // Headers passed in extra must each end in CRLF; the blank line closing the request is added
    // here.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    ASSERT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  // Reads until the headers are complete; returns them and keeps what
  // followed as the start of the body.
  std::string read_headers() {
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!read_some()) return "";
    }
    // The +4 takes in the blank line, so the returned headers end with it and buffer_ keeps only
    // body bytes.
    const auto end = buffer_.find("\r\n\r\n") + 4;
    std::string headers = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return headers;
  }
  std::string read_body(std::size_t size) {
    while (buffer_.size() < size) {
      if (!read_some()) break;
    }
    // Fewer than size bytes come back when the stream ends or times out first.
    return buffer_.substr(0, std::min(size, buffer_.size()));
  }

 private:
  bool read_some() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A result of 0 means end of stream and a negative one means an error or the time-out; both
    // stop the callers' loops.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads VmRSS: followed by spaces, a number and kB. stoull skips the spaces and stops
    // at the unit, so the result is in KiB, or 0 when the line is missing.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

int port_of(const LocalFileProtocol& server) {
  // The origin ends in :port, so the port is what follows the last colon.
  return std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
}

std::string path_of(const std::string& url) { return url.substr(url.find('/', 8)); }

std::size_t open_descriptors() {
  // Counts this process's open descriptors by listing /proc/self/fd; the tests only compare counts
  // taken at two moments.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The status line's code of one GET of `path` on a fresh connection.
std::string status_of(int port, const std::string& path) {
  HttpClient client(port);
  client.send_get(path);
  const std::string headers = client.read_headers();
  // The first 12 characters are HTTP/1.1, a space and the three-digit code, for example HTTP/1.1
  // 403; the result is empty when no headers arrived.
  return headers.substr(0, std::min<std::size_t>(12, headers.size()));
}

TEST(LocalFileProtocol, RangeHeaders) {
  struct Case {
    const char* header;
    bool satisfiable;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  };
  // Every header is read against a 1000-byte file whose last byte is 999. bytes=-100 is the final
  // 100 bytes, 900 to 999, and an end past the file is cut down to 999.
  const Case cases[] = {
      {"bytes=0-99", true, std::pair{0u, 99u}},
      {"bytes=100-", true, std::pair{100u, 999u}},
      {"bytes=-100", true, std::pair{900u, 999u}},
      {"bytes=990-5000", true, std::pair{990u, 999u}},
      {"bytes=-5000", true, std::pair{0u, 999u}},
      {"bytes=1000-", false, std::nullopt},
      {"bytes=0-1,5-6", true, std::nullopt},  // several ranges: the whole file
      {"items=0-1", true, std::nullopt},      // another unit is ignored
      // Unreadable ranges are refused, a start beyond 64 bits included.
      {"bytes=5-1", false, std::nullopt},
      {"bytes=18446744073709551616-", false, std::nullopt},
      {"bytes=18446744073709551615-", false, std::nullopt},
      {"bytes=0-18446744073709551616", false, std::nullopt},
      {"bytes=-18446744073709551616", false, std::nullopt},
      {"bytes=abc", false, std::nullopt},
      {"bytes=-", false, std::nullopt},
      {"bytes=", false, std::nullopt},
      {"bytes=1-x", false, std::nullopt},
      {"bytes=+1-2", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The outer optional says whether the header can be satisfied, and a refused header gets 416.
    // The inner one says whether a single range applies; without one the whole file is sent.
    auto parsed = parse_range_header(c.header, 1000);
    ASSERT_EQ(parsed.has_value(), c.satisfiable) << c.header;
    if (!parsed) continue;
    ASSERT_EQ(parsed->has_value(), c.range.has_value()) << c.header;
    if (*parsed) {
      EXPECT_EQ((*parsed)->first, c.range->first) << c.header;
      EXPECT_EQ((*parsed)->last, c.range->second) << c.header;
    }
  }
  // For a 100 MiB file an open range stops at 8 MiB, last byte 8388607, so a response is sent in
  // parts.
  auto open_ended = parse_range_header("bytes=0-", 100u * 1024 * 1024);
  ASSERT_TRUE(open_ended && *open_ended);
  EXPECT_EQ((*open_ended)->last, 8u * 1024 * 1024 - 1) << "an open range is answered in parts";
}

TEST(LocalFileProtocol, OnlyFilesInsideTheFolderAreServedAfterResolvingLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "previews/sub");
  testing::write_file(dir / "previews/preview_a.mp4", "a");
  testing::write_file(dir / "previews/sub/b.mp4", "b");
  testing::write_file(dir / "outside.mp4", "o");
  std::filesystem::create_symlink(dir / "outside.mp4", dir / "previews/link.mp4");
  std::filesystem::create_symlink(dir / "previews", dir / "alias");
  const auto root = dir / "previews";
  // Links are followed before the check: an alias leading into the folder is served, a link inside
  // it leading out is not, and .. is resolved first.
  EXPECT_TRUE(resolve_served_file(root, dir / "previews/preview_a.mp4"));
  EXPECT_TRUE(resolve_served_file(root, dir / "previews/sub/b.mp4"));
  EXPECT_TRUE(resolve_served_file(root, dir / "alias/preview_a.mp4")) << "a link into the folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "outside.mp4"));
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/link.mp4")) << "a link out of the folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/../outside.mp4"));
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/sub")) << "a folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/missing.mp4"));
  EXPECT_FALSE(resolve_served_file(dir / "previewsX", dir / "previews/preview_a.mp4"));
}

TEST(LocalFileProtocol, UrlsCarryThePerRunTokenAndTheEncodedPath) {
  TempDir dir;
  auto first = LocalFileProtocol::start(dir.path());
  auto second = LocalFileProtocol::start(dir.path());
  ASSERT_TRUE(first && second);
  // The space and the percent sign are percent-encoded, so the server's single decoding gives the
  // name back exactly.
  const std::string url = (*first)->url_for("/tmp/a b%.mp4");
  EXPECT_TRUE(url.starts_with((*first)->origin() + "/"));
  EXPECT_TRUE(url.ends_with("/tmp/a%20b%25.mp4")) << url;
  // The first 50 characters of the path span the token, which must differ between two servers on
  // the same folder.
  const auto token_of = [](const std::string& u) { return u.substr(u.find('/', 8), 50); };
  EXPECT_NE(token_of(url), token_of((*second)->url_for("/tmp/a b%.mp4")));
}

TEST(LocalFileProtocol, AnEmptyPathGetsAUrlThatServesNothing) {
  TempDir dir;
  testing::write_file(dir / "preview_a.mp4", "a");
  auto server = LocalFileProtocol::start(dir.path());
  ASSERT_TRUE(server);
  const std::string url = (*server)->url_for("");
  EXPECT_TRUE(url.starts_with((*server)->origin() + "/")) << url;
  HttpClient client(port_of(**server));
  ASSERT_TRUE(client.connected());
  client.send_get(path_of(url));
  const std::string headers = client.read_headers();
  // Either refusal passes; the empty path must only not be served.
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 403") || headers.starts_with("HTTP/1.1 404")) << headers;
}

TEST(LocalFileProtocol, RequestPathsAreDecodedOnce) {
  // Decoding happens exactly once: %25 becomes a literal %, so %2520 ends as %20. A % without two
  // hex digits after it, or an encoded zero byte, makes the path invalid.
  const struct {
    const char* encoded;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/p/100%25.mp4", "/p/100%.mp4"},
      {"/p/a%2520b.mp4", "/p/a%20b.mp4"},
      {"/p/%253Cscript%253E.mp4", "/p/%3Cscript%3E.mp4"},
      {"/p/a%20b.mp4", "/p/a b.mp4"},
      {"/p/%E2%82%AC%F0%9F%8E%AC.mp4", "/p/\u20ac\U0001f3ac.mp4"},
      {"/p/%2e%2e/x", "/p/../x"},  // left to the folder check
      {"/p/plain.mp4", "/p/plain.mp4"},
      {"/p/100%.mp4", std::nullopt},
      {"/p/%zz.mp4", std::nullopt},
      {"/p/%2", std::nullopt},
      {"/p/a%00b.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_request_path(c.encoded), c.decoded) << c.encoded;
  }
}

// Names that hold '%' are served; every spelling of a way out of the
// folder is refused.
TEST(LocalFileProtocol, FilesNamedWithPercentSignsAreServedAndTraversalIsRefused) {
  TempDir dir;
  const auto root = dir / "previews";
  // A real folder with this name means a singly decoded %252e%252e names a folder inside the root,
  // not the parent.
  std::filesystem::create_directories(root / "%2e%2e");
  testing::write_file(dir / "outside.mp4", "outside");
  auto server = LocalFileProtocol::start(root);
  ASSERT_TRUE(server) << server.error();
  const int port = port_of(**server);
  for (const char* name : {"100%.mp4", "a%20b.mp4", "%3Cscript%3E.mp4", "a b.mp4", "%25.mp4", "%.mp4"}) {
    testing::write_file(root / name, std::string("bytes of ") + name);
    HttpClient client(port);
    client.send_get(path_of((*server)->url_for(root / name)));
    const std::string headers = client.read_headers();
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200")) << name << ": " << headers;
    // The body is bytes of followed by the name, 9 bytes plus the name's length.
    EXPECT_EQ(client.read_body(9 + std::strlen(name)), std::string("bytes of ") + name) << name;
  }
  const std::string folder = path_of((*server)->url_for(root));
  // The token is the path's first segment, so token plus an absolute path tries to bypass the
  // folder part of the URL.
  const std::string token = folder.substr(0, folder.find('/', 1));
  // Every spelling must be refused with 403, whether encoded once or twice, with encoded slashes,
  // or with the token followed by a path of the system.
  for (const std::string& path : {
           folder + "/../outside.mp4",
           folder + "/%2e%2e/outside.mp4",
           folder + "/%2E%2E/outside.mp4",
           folder + "/..%2foutside.mp4",
           folder + "%2f..%2foutside.mp4",
           folder + "/%252e%252e/outside.mp4",
           folder + "/%252e%252e/..%2f..%2foutside.mp4",
           folder + "/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc/passwd",
           token + "/etc/passwd",
           token + "/%2fetc%2fpasswd",
       }) {
    EXPECT_EQ(status_of(port, path), "HTTP/1.1 403") << path;
  }
}

// A connection that sends no request within the idle limit is closed,
// whether it never asked or was refused and kept alive; the server keeps
// no socket for it. A response is not cut while its reader pauses.
TEST(LocalFileProtocol, IdleConnectionsAreClosed) {
  TempDir dir;
  // At 2 MiB the file exceeds what the sockets buffer, so the paused reader below leaves the
  // response unfinished.
  constexpr std::size_t size = 2 * 1024 * 1024;  // more than the sockets hold
  testing::write_file(dir / "preview_a.mp4", std::string(size, 'a'));
  // The second argument sets the idle limit to one second.
  auto server = LocalFileProtocol::start(dir.path(), std::chrono::seconds(1));
  ASSERT_TRUE(server) << server.error();
  const int port = port_of(**server);
  const std::string good = path_of((*server)->url_for(dir / "preview_a.mp4"));
  const std::string token = good.substr(0, good.find('/', 1));
  // The count is taken before any client connects, so the end can check that every socket the
  // server opened is released.
  const std::size_t before = open_descriptors();

  struct Kind {
    const char* label;
    std::string request;  // sent, then its answer read; empty: nothing sent
  };
  // Each kind leaves a connection idle in its own way. The wrong token is 48 zeros. Half a request
  // stops inside a header, so no answer is read for it.
  const Kind kinds[] = {
      {"nothing sent", ""},
      {"a wrong token", "GET /" + std::string(48, '0') + "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"outside the folder", "GET " + token + "/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"a refused method", "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"},
      {"a served range", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\n\r\n"},
      {"half a request", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
  };
  constexpr int each = 10;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (const Kind& kind : kinds) {
    for (int i = 0; i < each; ++i) {
      auto client = std::make_unique<HttpClient>(port);
      ASSERT_TRUE(client->connected());
      if (!kind.request.empty()) client->send_raw(kind.request);
      // Only complete requests have an answer to read; the others wait for the server to close
      // them.
      if (kind.request.ends_with("\r\n\r\n")) {
        EXPECT_FALSE(client->read_headers().empty()) << kind.label;
      }
      clients.push_back(std::move(client));
    }
  }
  // A reader that pauses longer than the limit in the middle of a response.
  HttpClient reader(port, 64 * 1024);
  // With a 64 KiB receive buffer this reader takes the headers, then reads nothing while the other
  // clients are waited on for more than the limit.
  reader.send_get(good);
  EXPECT_TRUE(reader.read_headers().starts_with("HTTP/1.1 200"));

  for (std::size_t i = 0; i < clients.size(); ++i) {
    // Clients were added kind by kind, each of them at a time, so i / each is the kind of a client
    // left open.
    ASSERT_TRUE(clients[i]->closed_by_server()) << kinds[i / each].label << " stays open";
  }
  // After the pause every byte of the 2 MiB must still arrive.
  EXPECT_EQ(reader.read_body(size).size(), size) << "the paused response goes on";
  for (auto& client : clients) client->close();
  reader.close();
  // The server's ends are gone with the clients' (the count settles once
  // its thread has let them go).
  for (int i = 0; i < 200 && open_descriptors() != before; ++i) std::this_thread::sleep_for(50ms);
  // The loop above waits up to 200 times 50 ms, ten seconds in all, for the count to come back to
  // its starting value.
  EXPECT_EQ(open_descriptors(), before);
}

// A reader that stops reading a huge file holds one chunk, not the file;
// other requests are answered meanwhile, and bad ranges get 416.
TEST(LocalFileProtocol, LargeFilesStreamInChunksWhileOtherRequestsAreServed) {
  TempDir dir;
  const auto big = dir / "preview_big.mp4";
  {
    // Sized with ftruncate rather than written, so the 1 GiB file takes almost no disk space.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1024L * 1024 * 1024), 0);  // 1 GiB, sparse
    ::close(fd);
  }
  testing::write_file(dir / "preview_small.mp4", "0123456789");
  auto server = LocalFileProtocol::start(dir.path());
  ASSERT_TRUE(server) << server.error();
  const int port = port_of(**server);
  // Memory is measured before the large request, to show that an unread response is not loaded
  // whole.
  const std::uint64_t before = resident_kib();

  HttpClient stalled(port);
  ASSERT_TRUE(stalled.connected());
  stalled.send_get(path_of((*server)->url_for(big)));
  const std::string headers = stalled.read_headers();
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200")) << headers;
  // The whole 1 GiB length is announced although the body is sent in chunks as the client reads.
  EXPECT_NE(headers.find("Content-Length: 1073741824"), std::string::npos) << headers;

  for (int i = 0; i < 3; ++i) {
    HttpClient small(port);
    // Bytes 2 to 4 of 0123456789 are 234, answered with 206 while the stalled response is still
    // open.
    small.send_get(path_of((*server)->url_for(dir / "preview_small.mp4")), "Range: bytes=2-4\r\n");
    EXPECT_TRUE(small.read_headers().starts_with("HTTP/1.1 206")) << "while a large response is unread";
    EXPECT_EQ(small.read_body(3), "234");
  }
  std::this_thread::sleep_for(200ms);
  // Memory may grow by less than 64 MiB, far below the size of the file.
  EXPECT_LT(resident_kib(), before + 64 * 1024) << "the unread response is held in memory";

  for (const char* range : {"bytes=18446744073709551616-", "bytes=x-1", "bytes=10-"}) {
    HttpClient bad(port);
    bad.send_get(path_of((*server)->url_for(dir / "preview_small.mp4")), std::string("Range: ") + range + "\r\n");
    const std::string answer = bad.read_headers();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 416")) << range << ": " << answer;
    EXPECT_NE(answer.find("Content-Range: bytes */10"), std::string::npos) << answer;
  }
  // Several ranges: the whole file, not a range of the library's choosing.
  HttpClient several(port);
  several.send_get(path_of((*server)->url_for(dir / "preview_small.mp4")), "Range: bytes=0-1,4-5\r\n");
  EXPECT_TRUE(several.read_headers().starts_with("HTTP/1.1 200"));
  EXPECT_EQ(several.read_body(10), "0123456789");
}

// The listening socket takes a burst of connections (the kernel's default
// of 10 dropped most of one).
TEST(LocalFileProtocol, TheListenBacklogTakesABurstOfConnections) {
  TempDir dir;
  auto server = LocalFileProtocol::start(dir.path());
  ASSERT_TRUE(server) << server.error();
  // -H drops the header line, -l lists listening sockets, -t limits it to TCP and -n keeps ports
  // numeric; the filter keeps only this server's port.
  ChildCommand ss{"/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port_of(**server))}};
  auto listed = run_to_completion(ss);
  if (!listed || listed->exit_code != 0) GTEST_SKIP() << "ss (iproute2) is not available";
  // State, Recv-Q, Send-Q (the backlog), local address, peer.
  std::istringstream fields(listed->stdout_bytes);
  std::string state, queued, backlog;
  fields >> state >> queued >> backlog;
  EXPECT_EQ(state, "LISTEN") << listed->stdout_bytes;
  // For a listening socket the Send-Q column holds the backlog, which must be at least 1024.
  EXPECT_GE(std::stoi(backlog), 1024) << listed->stdout_bytes;
}

}  // namespace
}  // namespace torvel
