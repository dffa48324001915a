// One HTTPS GET for the updater, on the calling thread: a private main
// context and a session of its own, redirects followed by hand so that every
// hop is checked to be HTTPS, no content decoding (the bytes must be the
// signed ones), an I/O time-out and an optional overall deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// True for an absolute "https://" address with a host.
[[nodiscard]] bool is_https_url(std::string_view url);

inline constexpr int kMaxRedirects = 5;
inline constexpr std::size_t kFetchReadSize = 64 * 1024;

struct FetchSettings {
  std::string ca_file;  // absolute path of a PEM file; empty: the system's trust store
  std::chrono::seconds io_timeout{30};
  // Counted from `HttpsFetch::open`; it covers reading the body as well.
  std::optional<std::chrono::milliseconds> deadline;
  // The failure once `deadline` has passed; empty: "no answer within N s".
  std::string deadline_text;
  std::string user_agent;
};

struct FetchHead {
  unsigned status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;  // only when the body is framed by Content-Length
  std::string url;                              // after redirects
};

// Failures are short texts without a prefix ("Unacceptable TLS certificate",
// "the server sent nothing for 30 s"); the caller says which step failed.
// Blocks. Create, use and destroy on one thread (it owns that thread's
// default main context meanwhile).
class HttpsFetch {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<HttpsFetch>, std::string> open(const FetchSettings& settings,
                                                                                    const std::string& url);
  ~HttpsFetch();
  HttpsFetch(const HttpsFetch&) = delete;
  HttpsFetch& operator=(const HttpsFetch&) = delete;

  [[nodiscard]] const FetchHead& head() const { return head_; }

  // Reads the next piece of the body, at most `size` bytes; 0 at its end.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size);

 private:
  struct State;
  explicit HttpsFetch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  FetchHead head_;
};

}  // namespace torvel
