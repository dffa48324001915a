#include "utils/temp_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/linux/file_system.h"
#include "utils/file_names.h"

namespace torvel {

namespace {

constexpr std::size_t NAME_LIMIT = 255;
constexpr int LAST_CANDIDATE = 9999;
// How often a claim looks again at a temporary another job holds.
constexpr auto HELD_POLL = std::chrono::milliseconds(50);

// At most `bytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string shortened(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat open_info {
  }, named_info{};
  return ::fstat(fd, &open_info) == 0 && ::lstat(path.c_str(), &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

std::string cannot_create_text(const std::filesystem::path& path, int error) {
  return "Cannot create temporary file " + path.string() + ": " + io_error_text(error);
}

// Creates `path` exclusively and takes its lock; the error is the creation's
// errno (EEXIST: the name is taken). A job clearing stale temporaries may
// take the lock between the creation and the flock; it removes the file
// before it lets go, so a file that lost its name is simply made again.
std::expected<int, int> create_locked(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (same_file(fd, path)) return fd;
    ::close(fd);
  }
}

enum class Unheld { Removed, Held, Gone, NotAFile };

// The one test of staleness: a regular file whose lock can be taken at once
// is held by no running job, here or in another process. The name is
// removed while the lock is held, so its creator sees it gone.
Unheld remove_if_unheld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Unheld::Gone : Unheld::NotAFile;
  Unheld result = Unheld::NotAFile;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      result = Unheld::Held;
    } else if (!same_file(fd, path)) {
      result = Unheld::Gone;  // removed or replaced meanwhile
    } else {
      ::unlink(path.c_str());
      result = Unheld::Removed;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

bool is_temp_output_name(std::string_view name) {
  return name.size() > TEMP_PREFIX.size() + TEMP_SUFFIX.size() && name.starts_with(TEMP_PREFIX) &&
         name.ends_with(TEMP_SUFFIX);
}

std::expected<TempOutput, std::string> TempOutput::create(const std::filesystem::path& folder, std::string_view stem,
                                                          std::string_view extension) {
  const std::string tail = "." + std::string(extension) + std::string(TEMP_SUFFIX);
  // Room for the prefix, the "_9999" of the last candidate and the tail.
  const std::size_t room = NAME_LIMIT - TEMP_PREFIX.size() - 5 - std::min(tail.size(), NAME_LIMIT / 2);
  const std::string base = std::string(TEMP_PREFIX) + shortened(stem, room);
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    const std::string name = n == 1 ? base + tail : base + "_" + std::to_string(n) + tail;
    const std::filesystem::path path = folder / name;
    if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
    auto fd = create_locked(path);
    if (fd) return TempOutput(path, *fd);
    if (fd.error() == EEXIST) continue;
    return std::unexpected(cannot_create_text(path, fd.error()));
  }
  return std::unexpected("No free temporary file name in " + folder.string());
}

std::expected<TempOutput, TempClaimFailure> TempOutput::claim(const std::filesystem::path& path,
                                                              std::chrono::steady_clock::duration wait) {
  if (path_has_nul(path)) return std::unexpected(TempClaimFailure{.held = false, .text = std::string(kNulInPathError)});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Each round but a wait for a holder removes something; another program
  // that keeps putting files under the name is given up on.
  for (int rounds = 0; rounds < 100;) {
    auto fd = create_locked(path);
    if (fd) return TempOutput(path, *fd);
    if (fd.error() != EEXIST) {
      return std::unexpected(TempClaimFailure{.held = false, .text = cannot_create_text(path, fd.error())});
    }
    const Unheld found = remove_if_unheld(path);
    if (found == Unheld::Held) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(
            TempClaimFailure{.held = true, .text = "Temporary file " + path.string() + " is held by another job"});
      }
      std::this_thread::sleep_for(HELD_POLL);
      continue;
    }
    if (found == Unheld::NotAFile) {
      // A link or the like under the name: ffmpeg would write through it.
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) break;
      ::unlink(path.c_str());
    }
    ++rounds;
  }
  return std::unexpected(TempClaimFailure{.held = false, .text = cannot_create_text(path, EEXIST)});
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    placed_ = other.placed_;
    other.fd_ = -1;
    other.placed_ = true;
  }
  return *this;
}

TempOutput::~TempOutput() { discard(); }

void TempOutput::discard() {
  // Only while the name is still this file: once it was removed, another
  // job may have created a temporary of the same name.
  if (!placed_ && fd_ >= 0 && same_file(fd_, path_)) ::unlink(path_.c_str());
  placed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> TempOutput::move_over(const std::filesystem::path& to) {
  if (placed_) return std::unexpected("Temporary file " + path_.string() + " is gone");
  if (auto moved = replace_file(path_, to); !moved) return moved;
  placed_ = true;
  return {};
}

std::expected<std::filesystem::path, std::string> TempOutput::move_into_place(const std::filesystem::path& wanted) {
  return move_to_first_free([&](int n) { return unique_name_candidate(wanted, n); }, wanted);
}

std::expected<std::filesystem::path, std::string> TempOutput::move_into_place(const std::filesystem::path& folder,
                                                                              const std::string& stem,
                                                                              const std::string& extension) {
  auto candidate_of = [&](int n) {
    std::string name = n == 1 ? stem : stem + "_" + std::to_string(n);
    if (!extension.empty()) name += "." + extension;
    return folder / name;
  };
  return move_to_first_free(candidate_of, candidate_of(1));
}

template <typename Candidate>
std::expected<std::filesystem::path, std::string> TempOutput::move_to_first_free(Candidate candidate_of,
                                                                                 const std::filesystem::path& wanted) {
  if (placed_) return std::unexpected("Temporary file " + path_.string() + " is gone");
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    const std::filesystem::path candidate = candidate_of(n);
    if (path_has_nul(candidate)) return std::unexpected(std::string(kNulInPathError));
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      placed_ = true;
      return candidate;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected("Cannot move " + path_.string() + " to " + candidate.string() + ": " +
                             io_error_text(errno));
    }
    // A file system without an exclusive rename: a hard link never replaces
    // a file either.
    if (::link(path_.c_str(), candidate.c_str()) == 0) {
      ::unlink(path_.c_str());
      placed_ = true;
      return candidate;
    }
    if (errno == EEXIST) continue;
    return std::unexpected("Cannot move " + path_.string() + " to " + candidate.string() + ": " + io_error_text(errno));
  }
  return std::unexpected("No free output file name: " + wanted.string() +
                         " and the 9,998 numbered names after it all exist");
}

void remove_unheld_temporaries(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view)>& is_temporary) {
  if (path_has_nul(folder)) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_temporary(name)) continue;
    (void)remove_if_unheld(folder / std::string(name));
  }
  ::closedir(dir);
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  remove_unheld_temporaries(folder, is_temp_output_name);
}

}  // namespace torvel
