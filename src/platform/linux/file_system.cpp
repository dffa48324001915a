/*
 * Linux file operations behind the core file-system interface, built on POSIX and Linux system
 * calls, with failures reported as `io_error_text` strings. Every path is first checked for an
 * embedded NUL, which a C string would silently cut short. The `NoOverwriteError` operations say
 * whether a failure came from an existing target. The copy and write helpers fill a temporary file
 * that must already exist. `replace_file` then swaps it into place, and `flush_file` makes a file
 * and its folder entry durable.
 */
#include "platform/core/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/linux/unique_fd.h"
#include "platform/linux/write_all.h"

namespace torvel {

// Gives, for example, "No such file or directory (os error 2)".
std::string io_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, not always in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

bool path_has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// Follows symbolic links; `is_folder_itself` does not, so a link to a folder is not a folder
// there.
bool is_regular_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder_itself(const std::filesystem::path& path) {
  if (path_has_nul(path)) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, std::string> create_folder_all(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A path that already exists as something other than a folder is reported as `not_a_directory`;
  // if the check itself fails, its own error is reported.
  if (!error && !std::filesystem::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) return std::unexpected(io_error_text(error.value()));
  return {};
}

std::expected<void, NoOverwriteError> create_new_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(NoOverwriteError{false, io_error_text(EINVAL)});
  // `O_EXCL` makes creation fail if anything exists at `path`, which the error then flags; the new
  // empty file is closed straight away.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(NoOverwriteError{errno == EEXIST, io_error_text(errno)});
  return {};
}

std::expected<void, NoOverwriteError> move_without_replacing(const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
  if (path_has_nul(from) || path_has_nul(to)) return std::unexpected(NoOverwriteError{false, io_error_text(EINVAL)});
  auto failed = [] { return std::unexpected(NoOverwriteError{errno == EEXIST, io_error_text(errno)}); };
  // `RENAME_NOREPLACE` fails with `EEXIST` if `to` exists; the errors checked next mean the kernel
  // or file system does not offer the flag.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed();
  // A hard link never replaces a file either.
  if (::link(from.c_str(), to.c_str()) != 0) return failed();
  (void)::unlink(from.c_str());
  return {};
}

namespace {

std::expected<void, std::string> sync_to_disk(const std::filesystem::path& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_text(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error_text(errno));
  return {};
}

}  // namespace

// Syncing the parent folder as well makes the file's name durable, not only its bytes; a bare file
// name has the current folder as its parent.
std::expected<void, std::string> flush_file(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  if (auto synced = sync_to_disk(path, O_RDONLY); !synced) return synced;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return sync_to_disk(folder, O_RDONLY | O_DIRECTORY);
}

std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path) {
  return file_metadata_of_text(path.native());
}

namespace {

// `flags` 0 follows symbolic links and `AT_SYMLINK_NOFOLLOW` describes the link itself.
std::expected<FileMetadata, std::string> metadata_with(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPathError));
  struct statx info {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), flags, mask, &info) != 0) {
    return std::unexpected(io_error_text(errno));
  }
  FileMetadata meta;
  meta.size = info.stx_size;
  meta.is_regular = S_ISREG(info.stx_mode);
  meta.is_directory = S_ISDIR(info.stx_mode);
  meta.modified = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
  meta.changed = {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  // Creation time is kept only when the file system reports it.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    meta.created = FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
  }
  // Major and minor are packed into one number, for example major 8 and minor 1 give 0x800000001.
  meta.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  meta.inode = info.stx_ino;
  return meta;
}

}  // namespace

std::expected<FileMetadata, std::string> file_metadata_of_text(const std::string& path) {
  return metadata_with(path, 0);
}

std::expected<FileMetadata, std::string> link_metadata(const std::filesystem::path& path) {
  return metadata_with(path.native(), AT_SYMLINK_NOFOLLOW);
}

namespace {

std::unexpected<std::string> os_error() { return std::unexpected(io_error_text(errno)); }

std::expected<void, std::string> copy_bytes(int from, int to) {
  while (true) {
    // Copies up to 1 GiB per call through the shared file offsets until a call returns 0 at end of
    // file; because the offsets advance, the fallback below continues where a partial kernel copy
    // stopped.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // Only errors meaning "not supported here" fall back to reads and writes; any other error ends
    // the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return os_error();
    break;
  }
  // A file system that cannot copy in the kernel: plain reads and writes.
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (auto wrote = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !wrote) {
      return std::unexpected(io_error_text(wrote.error()));
    }
  }
}

}  // namespace

// Same device and inode means the same file, so a file is never copied onto itself; if either path
// cannot be read, the answer is no.
bool is_same_file(const std::filesystem::path& source, const std::filesystem::path& output) {
  auto out = file_metadata(output);
  if (!out) return false;
  auto src = file_metadata(source);
  return src && src->device == out->device && src->inode == out->inode;
}

std::expected<void, std::string> copy_file_contents(const std::filesystem::path& source,
                                                    const std::filesystem::path& temp) {
  if (path_has_nul(source) || path_has_nul(temp)) return std::unexpected(std::string(kNulInPathError));
  const UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return os_error();
  // No `O_CREAT`: `temp` must already exist, and truncating it drops earlier contents.
  UniqueFd to(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!to) return os_error();
  if (auto copied = copy_bytes(from.get(), to.get()); !copied) return copied;
  if (::fsync(to.get()) != 0) return os_error();
  // Closing can report a late write error (NFS and the like).
  return to.close();
}

std::expected<void, std::string> write_file_contents(const std::filesystem::path& temp, std::string_view bytes) {
  if (path_has_nul(temp)) return std::unexpected(std::string(kNulInPathError));
  UniqueFd to(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!to) return os_error();
  if (auto wrote = write_all(to.get(), bytes); !wrote) return std::unexpected(io_error_text(wrote.error()));
  return to.close();
}

void delete_file(const std::filesystem::path& path) {
  if (!path_has_nul(path)) (void)::unlink(path.c_str());
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (path_has_nul(from) || path_has_nul(to)) return std::unexpected(std::string(kNulInPathError));
  // `rename` replaces an existing `to` in one step, so readers see either the old file or the new
  // one.
  if (std::rename(from.c_str(), to.c_str()) != 0) return os_error();
  return {};
}

namespace {

struct CloseFolder {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Calls `visit(folder descriptor, name)` for each entry other than "." and
// "..".
template <typename Visit>
void for_each_entry(const std::filesystem::path& folder, Visit visit) {
  if (path_has_nul(folder)) return;
  const std::unique_ptr<DIR, CloseFolder> listing(::opendir(folder.c_str()));
  // A folder that cannot be opened yields no entries and no error.
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(dir_fd, entry->d_name);
  }
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  for_each_entry(folder, [&](int dir_fd, const char* name) {
    struct stat info {};
    // Entries are examined relative to the open folder without following links; one that vanishes
    // or cannot be examined is skipped.
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    entries.push_back(
        FolderEntry{.name = std::string(name),
                    .modified = FileTime{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)}});
  });
  return entries;
}

std::vector<std::string> list_folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // No `stat` per entry, so every name that `readdir` returns is listed.
  for_each_entry(folder, [&](int, const char* name) { names.emplace_back(name); });
  return names;
}

}  // namespace torvel
