// Lets the web view play local preview files: a loopback HTTP server on
// 127.0.0.1 that serves only the files under one folder (after resolving
// links), only to URLs that carry this run's random token, with GET/HEAD and
// byte ranges (206). WebKitGTK's <video> does not play from custom URI
// schemes, so this has to be HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Reads a "Range" header against a file of `size` bytes: nothing for no
// usable range (serve the whole file), an error for an unsatisfiable one
// (416). Only a single "bytes=" range is honoured.
[[nodiscard]] std::expected<std::optional<ByteRange>, std::string> parse_range_header(std::string_view header,
                                                                                      std::uint64_t size);

// The regular file `requested` resolves to, when it lies inside `root`
// (both with links resolved); nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> resolve_served_file(const std::filesystem::path& root,
                                                                       const std::filesystem::path& requested);

// The path a request names: the percent-encoded part after the token,
// decoded exactly once (a file named "100%.mp4" is asked for as
// "100%25.mp4"). Nothing for an escape that is not one, or a NUL.
[[nodiscard]] std::optional<std::string> decode_request_path(std::string_view encoded);

// A connection that sends no request for this long is closed: a page's
// refused fetches otherwise keep their sockets open for good.
inline constexpr std::chrono::seconds LOCAL_FILE_IDLE_LIMIT{30};

class LocalFileProtocol {
 public:
  // Starts serving `root` on its own thread; a new random token per start.
  [[nodiscard]] static std::expected<std::unique_ptr<LocalFileProtocol>, std::string> start(
      std::filesystem::path root, std::chrono::seconds idle_limit = LOCAL_FILE_IDLE_LIMIT);
  ~LocalFileProtocol();
  LocalFileProtocol(const LocalFileProtocol&) = delete;
  LocalFileProtocol& operator=(const LocalFileProtocol&) = delete;

  // "http://127.0.0.1:PORT", for the page's content security policy.
  [[nodiscard]] std::string origin() const;
  // The URL the web view plays `file` from. Any thread.
  [[nodiscard]] std::string url_for(const std::filesystem::path& file) const;

  struct Impl;

 private:
  explicit LocalFileProtocol(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvel
