/*
 * Implements AtomicFile on POSIX calls: create makes a unique temporary beside the target, write
 * appends to it, seal sets its mode, syncs and closes it, and commit renames it over the target.
 * The destructor removes the temporary unless commit succeeded, so a failure or early return
 * leaves the target as it was.
 */
#include "platform/linux/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/core/file_system.h"
#include "platform/linux/write_all.h"

namespace torvel {

std::expected<AtomicFile, std::string> AtomicFile::create(const std::filesystem::path& target,
                                                          std::string_view temp_prefix) {
  // The temporary sits in the target's folder, so the later rename stays within one file system;
  // mkostemp replaces the six X's.
  std::string pattern = (target.parent_path() / (std::string(temp_prefix) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_text(errno));
  return AtomicFile(target, std::filesystem::path(pattern), std::move(fd));
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp_path, UniqueFd fd)
    : target_(std::move(target)), temp_path_(std::move(temp_path)), fd_(std::move(fd)) {}

// The moved-from object is marked committed, so its destructor unlinks nothing.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

AtomicFile::~AtomicFile() {
  fd_.reset();
  if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written) return std::unexpected(io_error_text(written.error()));
  return {};
}

std::expected<void, AtomicFile::SealError> AtomicFile::seal(unsigned mode) {
  // Mode, then fsync, then close: the data is on disk before the file can be renamed into place,
  // and the failed step is named.
  if (::fchmod(fd_.get(), mode) != 0) return std::unexpected(SealError{SealStep::mode, io_error_text(errno)});
  if (::fsync(fd_.get()) != 0) return std::unexpected(SealError{SealStep::flush, io_error_text(errno)});
  if (auto closed = fd_.close(); !closed) return std::unexpected(SealError{SealStep::close, closed.error()});
  return {};
}

std::expected<void, std::string> AtomicFile::commit() {
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return std::unexpected(io_error_text(errno));
  // Set right after the rename, since the temporary name is gone; a failure to open or sync the
  // folder is not reported.
  committed_ = true;
  if (const UniqueFd folder(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
    ::fsync(folder.get());
  }
  return {};
}

}  // namespace torvel
