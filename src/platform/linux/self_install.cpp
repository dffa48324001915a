#include "platform/linux/self_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/file_system.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/write_all.h"

namespace torvel {

namespace {

std::unexpected<std::string> install_failed(const std::string& detail) {
  return std::unexpected("update install failed: " + detail);
}

struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};

// mkostemp in `folder`. Errors are `io_error_text` texts.
std::expected<TempFile, std::string> make_temp_file(const std::filesystem::path& folder) {
  std::string pattern = (folder / (std::string(kUpdateTempPrefix) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_text(errno));
  return TempFile{std::move(fd), std::filesystem::path(pattern)};
}

}  // namespace

bool is_under_system_usr(const std::filesystem::path& path) {
  const std::string text = path.lexically_normal().string();
  return text.starts_with("/usr/") && !text.starts_with("/usr/local/");
}

std::optional<std::string> cannot_replace_reason(const std::filesystem::path& executable) {
  if (is_under_system_usr(executable)) {
    return std::string("it is installed under /usr, where the system's package manager owns it");
  }
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0) return "it cannot be examined: " + io_error_text(errno);
  if (info.st_uid != ::geteuid()) return std::string("it belongs to another user");
  auto probe = make_temp_file(executable.parent_path());
  if (!probe) return "its folder takes no new file: " + probe.error();
  probe->fd.reset();
  ::unlink(probe->path.c_str());
  return std::nullopt;
}

SelfInstall::SelfInstall(std::filesystem::path executable, std::filesystem::path temp_path, UniqueFd fd)
    : executable_(std::move(executable)), temp_path_(std::move(temp_path)), fd_(std::move(fd)) {}

SelfInstall::SelfInstall(SelfInstall&& other) noexcept
    : executable_(std::move(other.executable_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)),
      sealed_(other.sealed_),
      head_(other.head_),
      head_size_(other.head_size_) {}

SelfInstall::~SelfInstall() {
  fd_.reset();
  if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

std::expected<SelfInstall, std::string> SelfInstall::begin(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  // Leftovers of an install that was cut off (power loss, a kill).
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kUpdateTempPrefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  auto temp = make_temp_file(folder);
  if (!temp) {
    return install_failed("cannot create a temporary file in " + folder.string() + ": " + temp.error());
  }
  return SelfInstall(executable, std::move(temp->path), std::move(temp->fd));
}

std::expected<void, std::string> SelfInstall::write(const std::uint8_t* data, std::size_t size) {
  const std::size_t take = std::min(size, head_.size() - head_size_);
  std::memcpy(head_.data() + head_size_, data, take);
  head_size_ += take;
  if (auto written = write_all(fd_.get(), std::string_view(reinterpret_cast<const char*>(data), size)); !written) {
    return install_failed("cannot write " + temp_path_.string() + ": " + io_error_text(written.error()));
  }
  return {};
}

std::expected<void, std::string> SelfInstall::seal() {
  struct stat old {};
  if (::stat(executable_.c_str(), &old) != 0) {
    return install_failed("cannot examine " + executable_.string() + ": " + io_error_text(errno));
  }
  if (::fchmod(fd_.get(), old.st_mode & 0777) != 0) {
    return install_failed("cannot set the mode of " + temp_path_.string() + ": " + io_error_text(errno));
  }
  if (::fsync(fd_.get()) != 0) {
    return install_failed("cannot flush " + temp_path_.string() + ": " + io_error_text(errno));
  }
  if (auto closed = fd_.close(); !closed) {
    return install_failed("cannot close " + temp_path_.string() + ": " + closed.error());
  }
  sealed_ = true;
  return {};
}

std::expected<void, std::string> SelfInstall::commit() {
  if (!sealed_) {
    if (auto sealed = seal(); !sealed) return sealed;
  }
  // Writing into a running executable fails ("Text file busy"); a rename
  // does not, and links to the executable's path then lead to the new file.
  if (::rename(temp_path_.c_str(), executable_.c_str()) != 0) {
    return install_failed("cannot replace " + executable_.string() + ": " + io_error_text(errno));
  }
  committed_ = true;
  // The rename is durable only once the folder is flushed.
  if (const UniqueFd folder(::open(executable_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace torvel
