/*
 * Creates a new file under an exclusive flock, and removes a file only when no one holds its lock.
 * Both check by device and inode that the path still names the file that was opened and locked.
 * create_new loops until the file it locked is still the one at the path. remove_if_free tries the
 * lock without waiting and unlinks only a regular file it could lock.
 */
#include "platform/core/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"

namespace torvel {

namespace {

// True only when both stat calls succeed and the path (not followed if it is a link) names the
// same device and inode as the open descriptor; a path removed, or replaced by another file, gives
// false.
bool names_open_file(const std::filesystem::path& path, int fd) {
  struct stat open_info {
  }, named_info{};
  return ::fstat(fd, &open_info) == 0 && ::lstat(path.c_str(), &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

}  // namespace

struct LockedFile::Os {
  UniqueFd fd;
};

LockedFile::LockedFile(std::unique_ptr<Os> os) : os_(std::move(os)) {}
LockedFile::LockedFile(LockedFile&& other) noexcept = default;
LockedFile& LockedFile::operator=(LockedFile&& other) noexcept = default;
LockedFile::~LockedFile() = default;

std::expected<LockedFile, NoOverwriteError> LockedFile::create_new(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(NoOverwriteError{false, io_error_text(EINVAL)});
  for (;;) {
    // O_EXCL makes the open fail with EEXIST if anything is already at the path, so a file another
    // caller made is never taken over; the error's flag reports exactly that case.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(NoOverwriteError{errno == EEXIST, io_error_text(errno)});
    // Waits for the lock, retrying when a signal interrupts the call.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    LockedFile file(std::make_unique<Os>(Os{std::move(fd)}));
    // Between the open and the lock, another caller may remove this file and make a new one at the
    // path; then this one is dropped and the loop makes another.
    if (file.is_named_by(path)) return file;
  }
}

FreeRemoval LockedFile::remove_if_free(const std::filesystem::path& path) {
  if (path_has_nul(path)) return FreeRemoval::not_a_file;
  // O_NONBLOCK keeps a FIFO from blocking the open; O_NOFOLLOW makes a link fail the open, which
  // then reports not_a_file rather than gone.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? FreeRemoval::gone : FreeRemoval::not_a_file;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FreeRemoval::not_a_file;
  // LOCK_NB returns held at once when anyone, such as a create_new holder, has the lock, instead
  // of waiting for it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FreeRemoval::held;
  if (!names_open_file(path, fd.get())) return FreeRemoval::gone;  // removed or replaced meanwhile
  ::unlink(path.c_str());
  return FreeRemoval::removed;
}

bool LockedFile::is_named_by(const std::filesystem::path& path) const {
  return !path_has_nul(path) && names_open_file(path, os_->fd.get());
}

}  // namespace torvel
