// An owned file descriptor: closed exactly once, when its owner ends or when
// `close` asks for the close's own result.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include "platform/core/file_system.h"

namespace torvel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now. A written file's last write error can surface here only, so
  // the result counts; an `io_error_text` text.
  [[nodiscard]] std::expected<void, std::string> close() {
    if (::close(release()) != 0) return std::unexpected(io_error_text(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace torvel
