/*
 * Loops write(2) until the whole view is written, retrying after EINTR and after short writes, and
 * returns the errno of any other failure.
 */
#include "platform/linux/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace torvel {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace torvel
