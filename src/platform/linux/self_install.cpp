/*
 * Replaces the running executable with a new file. begin clears leftover temporary files in its
 * folder and opens a temporary AtomicFile there. write streams the new bytes and keeps the first
 * ones for an ELF header check. seal gives the file the old executable's permission bits, and
 * commit renames it over the executable, sealing first if that has not happened.
 * cannot_replace_reason tells beforehand whether such a replacement can work.
 */
#include "platform/core/self_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/file_system.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/elf_check.h"

namespace torvel {

namespace {

std::unexpected<std::string> install_failed(const std::string& detail) {
  return std::unexpected("update install failed: " + detail);
}

}  // namespace

struct SelfInstall::State {
  std::filesystem::path executable;
  AtomicFile file;
  bool sealed = false;
  std::array<std::uint8_t, kElfHeaderCheckBytes> head{};
  std::size_t head_size = 0;
};

// Compared as text after lexical normalisation, so "/usr/bin/../local/x" becomes "/usr/local/x"
// and counts as outside; links are not followed, and "/usr" alone is not under it.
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
  // Compared with the effective user id, the one that creates and renames the new file.
  if (info.st_uid != ::geteuid()) return std::string("it belongs to another user");
  // Dropped at once, which removes it.
  if (auto probe = AtomicFile::create(executable, kUpdateTempPrefix); !probe) {
    return "its folder takes no new file: " + probe.error();
  }
  return std::nullopt;
}

SelfInstall::SelfInstall(std::unique_ptr<State> state) : state_(std::move(state)) {}
SelfInstall::SelfInstall(SelfInstall&& other) noexcept = default;
SelfInstall::~SelfInstall() = default;

std::expected<SelfInstall, std::string> SelfInstall::begin(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  // Leftovers of an install that was cut off (power loss, a kill).
  std::error_code error;
  // A listing error ends the scan without failing begin, and each removal's error is ignored too;
  // only the create below decides success.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kUpdateTempPrefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  auto file = AtomicFile::create(executable, kUpdateTempPrefix);
  if (!file) {
    return install_failed("cannot create a temporary file in " + folder.string() + ": " + file.error());
  }
  // sealed starts false and head empty, from the State's default member values.
  return SelfInstall(std::make_unique<State>(State{executable, std::move(*file)}));
}

std::span<const std::uint8_t> SelfInstall::head() const { return {state_->head.data(), state_->head_size}; }

const std::filesystem::path& SelfInstall::temp_path() const { return state_->file.temp_path(); }

std::expected<void, std::string> SelfInstall::write(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  // Only the first kElfHeaderCheckBytes bytes across all calls are kept: were the limit 64, writes
  // of 40 and 40 bytes would keep 40 and then 24, and after that take is zero; the whole data
  // always goes to the file.
  const std::size_t take = std::min(size, s.head.size() - s.head_size);
  std::memcpy(s.head.data() + s.head_size, data, take);
  s.head_size += take;
  if (auto written = s.file.write(std::string_view(reinterpret_cast<const char*>(data), size)); !written) {
    return install_failed("cannot write " + temp_path().string() + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> SelfInstall::seal() {
  State& s = *state_;
  struct stat old {};
  if (::stat(s.executable.c_str(), &old) != 0) {
    return install_failed("cannot examine " + s.executable.string() + ": " + io_error_text(errno));
  }
  // Only the permission bits carry over (mode & 0777), so setuid, setgid and sticky bits of the
  // old file are not kept.
  if (auto sealed = s.file.seal(old.st_mode & 0777); !sealed) {
    const char* step = "cannot close ";
    // Any step other than mode or flush is reported as a failed close.
    if (sealed.error().step == AtomicFile::SealStep::mode) step = "cannot set the mode of ";
    if (sealed.error().step == AtomicFile::SealStep::flush) step = "cannot flush ";
    return install_failed(step + temp_path().string() + ": " + sealed.error().text);
  }
  s.sealed = true;
  return {};
}

std::expected<void, std::string> SelfInstall::commit() {
  // seal's error is returned as it stands, already carrying its prefix.
  if (!state_->sealed) {
    if (auto sealed = seal(); !sealed) return sealed;
  }
  // Writing into a running executable fails ("Text file busy"); a rename
  // does not, and links to the executable's path then lead to the new file.
  if (auto committed = state_->file.commit(); !committed) {
    return install_failed("cannot replace " + state_->executable.string() + ": " + committed.error());
  }
  return {};
}

}  // namespace torvel
