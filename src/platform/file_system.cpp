/*
 * Thin wrappers over POSIX and std::filesystem calls that return values or error texts; every one
 * rejects a path holding a NUL byte first.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace torvel {

std::string io_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, not always in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // For example, "No such file or directory (os error 2)".
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

bool path_has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool is_regular_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, std::string> create_folder_all(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // `create_directories` can report no error when a non-folder already sits at the path; that case
  // becomes ENOTDIR here, while an error from `is_directory` keeps its own code.
  if (!error && !std::filesystem::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) return std::unexpected(io_error_text(error.value()));
  return {};
}

std::expected<void, int> create_new_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(EINVAL);
  // The descriptor is closed at once, since only the file's creation matters; the mode 0644 is
  // still narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  ::close(fd);
  return {};
}

std::expected<void, std::string> flush_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_text(errno));
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before `close`, which could overwrite it.
  const int error = errno;
  ::close(fd);
  if (!synced) return std::unexpected(io_error_text(error));
  // The folder is synced as well so that the file's entry is on disk too; a bare file name uses
  // ".".
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(io_error_text(errno));
  const bool dir_synced = ::fsync(dir) == 0;
  const int dir_error = errno;
  ::close(dir);
  if (!dir_synced) return std::unexpected(io_error_text(dir_error));
  return {};
}

std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  struct statx info {};
  // The birth time is requested, but a file system may not supply it, which the `stx_mask` test
  // below detects.
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &info) != 0) {
    return std::unexpected(io_error_text(errno));
  }
  FileMetadata meta;
  meta.size = info.stx_size;
  meta.is_regular = S_ISREG(info.stx_mode);
  meta.is_directory = S_ISDIR(info.stx_mode);
  meta.modified = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
  if ((info.stx_mask & STATX_BTIME) != 0) {
    meta.created = FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
  }
  // The major number fills the high 32 bits and the minor number the low 32.
  meta.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  meta.inode = info.stx_ino;
  return meta;
}

}  // namespace torvel
