/*
 * The POSIX side of a conversion's output. It tells whether two paths are one file by device and
 * inode. It copies a source into a caller-created temp with copy_file_range, or with read and
 * write where the kernel cannot copy, then fsyncs it. It flushes a finished file together with its
 * folder. Fd owns each descriptor so every early return closes it, and errno failures become
 * io_error_text texts.
 */
#include "commands/convert/output_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace torvel {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing can report a late write error (NFS and the like).
  int close() {
    const int result = ::close(fd_);
    // The descriptor is marked closed so the destructor does not close that number again, since by
    // then it may belong to another open file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::unexpected<std::string> os_error() { return std::unexpected(io_error_text(errno)); }

std::expected<void, std::string> copy_bytes(int from, int to) {
  while (true) {
    // The null offsets make both descriptors' own positions advance. Each call asks for up to 1
    // GiB, and a return of 0 marks the end of the source.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot copy between these files, while any other is a real
    // failure. Bytes already copied stay, and the fallback continues from the advanced positions.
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
    // A write may take fewer bytes than asked, so the rest of the chunk is written before the next
    // read.
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      done += wrote;
    }
  }
}

std::expected<void, std::string> sync_folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error();
  if (::fsync(dir.get()) != 0) return os_error();
  return {};
}

std::expected<void, std::string> copy_to(const std::filesystem::path& source, const std::filesystem::path& temp) {
  if (path_has_nul(source) || path_has_nul(temp)) return std::unexpected(std::string(kNulInPathError));
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return os_error();
  // Without O_CREAT the temp must already exist; O_TRUNC empties it first.
  Fd to(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (to.get() < 0) return os_error();
  if (auto copied = copy_bytes(from.get(), to.get()); !copied) return copied;
  // The data is synced before the explicit close, so a failure from either reaches the caller
  // instead of being lost in the destructor.
  if (::fsync(to.get()) != 0) return os_error();
  if (to.close() != 0) return os_error();
  return {};
}

}  // namespace

bool is_same_file(const std::filesystem::path& source, const std::filesystem::path& output) {
  auto out = file_metadata(output);
  // A missing or unreadable output is never treated as the same file.
  if (!out) return false;
  auto src = file_metadata(source);
  return src && src->device == out->device && src->inode == out->inode;
}

std::expected<void, std::string> copy_file_contents(const std::filesystem::path& source,
                                                    const std::filesystem::path& temp) {
  return copy_to(source, temp);
}

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
  if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_error();
  if (::fsync(file.get()) != 0) return os_error();
  // The folder is synced as well, so the file's name entry reaches the disk along with its
  // contents.
  return sync_folder_of(path);
}

void delete_created(const std::filesystem::path& path) {
  // The error_code overload keeps a failure from throwing.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace torvel
