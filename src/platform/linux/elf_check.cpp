/*
 * Checks that a downloaded update is an x86-64 Linux program that this system can start.
 * `check_x86_64_elf` looks only at the first `kElfHeaderCheckBytes` bytes. `check_elf_program`
 * then reads the full ELF header and program header table from the file and returns the
 * interpreter path, if there is one, once it exists here. `check_loadable` asks a loader to list
 * the program's libraries and treats any complaint as failure. Each returns a readable reason
 * instead of throwing.
 */
#include "platform/linux/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/core/child_process.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "platform/linux/unique_fd.h"

namespace torvel {

std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head) {
  const auto fail = [](const char* detail) {
    return std::unexpected(std::string("update download is not an x86-64 Linux program (") + detail + ")");
  };
  if (head.size() < kElfHeaderCheckBytes) return fail("too short");
  // Bytes 4 and 5 are the ELF class and data encoding; 2 is 64-bit and 1 is little-endian.
  if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return fail("no ELF magic");
  if (head[4] != 2) return fail("not 64-bit");
  if (head[5] != 1) return fail("not little-endian");
  // e_machine is a little-endian 16-bit value at offset 18, for example bytes 0x3e 0x00 give 62.
  const unsigned machine = head[18] | (head[19] << 8);
  if (machine != 62) return fail("not for x86-64");
  return {};
}

namespace {

// Longer interpreter paths than this are not a loader any system has.
constexpr std::size_t kMaxInterpreterPath = 4096;
// The kernel refuses program header tables larger than this.
constexpr std::size_t kMaxProgramHeaderBytes = 65536;

// Exactly `size` bytes at `offset`, or a reason.
std::expected<void, std::string> read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  // `pread` may return fewer bytes than asked, so the loop advances the buffer, the count and the
  // offset until all `size` bytes are in; a signal interruption retries, and end of file before
  // that is an error.
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error_text(errno));
    if (got == 0) return std::unexpected(std::string("the file ends early"));
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> check_elf_program(const std::filesystem::path& file) {
  const auto damaged = [](const std::string& detail) {
    return std::unexpected("update download has damaged program headers (" + detail + ")");
  };
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("update download cannot be examined: " + io_error_text(errno));
  Elf64_Ehdr header{};
  if (auto read = read_at(fd.get(), &header, sizeof header, 0); !read) return damaged(read.error());
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
    return std::unexpected("update download is not a program (ELF type " + std::to_string(header.e_type) + ")");
  }
  // Every program needs at least one program header, and each entry must be an `Elf64_Phdr`, or
  // the table cannot be read as an array of them.
  if (header.e_phnum == 0) return damaged("none");
  if (header.e_phentsize != sizeof(Elf64_Phdr)) {
    return damaged("entries of " + std::to_string(header.e_phentsize) + " bytes");
  }
  // At most 65535 entries times 56 bytes, so the product cannot overflow `size_t`; the limit keeps
  // the read as small as the kernel's own.
  const std::size_t table_size = std::size_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (table_size > kMaxProgramHeaderBytes) return damaged(std::to_string(header.e_phnum) + " entries");
  std::vector<Elf64_Phdr> headers(header.e_phnum);
  if (auto read = read_at(fd.get(), headers.data(), table_size, header.e_phoff); !read) return damaged(read.error());

  std::optional<std::string> interpreter;
  for (const auto& entry : headers) {
    if (entry.p_type != PT_INTERP) continue;
    if (interpreter) return damaged("two interpreter entries");
    // At least one character plus the ending NUL.
    if (entry.p_filesz < 2 || entry.p_filesz > kMaxInterpreterPath) {
      return damaged("an interpreter path of " + std::to_string(entry.p_filesz) + " bytes");
    }
    std::string path(entry.p_filesz, '\0');
    if (auto read = read_at(fd.get(), path.data(), path.size(), entry.p_offset); !read) return damaged(read.error());
    // One path ended by its NUL, as the kernel reads it.
    if (path.back() != '\0' || path.find('\0') != path.size() - 1)
      return damaged("an interpreter path that is not text");
    path.pop_back();
    interpreter = std::move(path);
  }
  // An `ET_DYN` file with an interpreter is a position-independent program; without one it is a
  // library.
  if (!interpreter && header.e_type == ET_DYN) {
    return std::unexpected(std::string("update download is a shared library, not a program (no interpreter)"));
  }
  if (header.e_entry == 0) return std::unexpected(std::string("update download has no entry point"));
  // A static program: checked, with no interpreter to look for.
  if (!interpreter) return std::optional<std::string>{};
  struct stat info {};
  if (::stat(interpreter->c_str(), &info) != 0) {
    return std::unexpected("update download needs the interpreter " + utf8_lossy(*interpreter) +
                           ", which this system does not have: " + io_error_text(errno));
  }
  return interpreter;
}

std::expected<void, std::string> check_loadable(const std::filesystem::path& program,
                                                const std::filesystem::path& loader, std::chrono::milliseconds limit) {
  const auto fail = [](const std::string& detail) {
    return std::unexpected("update download would not start on this system (" + detail + ")");
  };
  // The loader's `--list` prints the libraries the program would load; a missing library or too
  // old a C library shows on standard error.
  auto ran = run_to_completion(ChildCommand(loader, {"--list", program.string()}, limit));
  if (!ran) return fail(ran.error());
  if (!ran->stderr_bytes.empty()) {
    // The loader's first complaint names what is missing.
    std::string first = ran->stderr_bytes.substr(0, ran->stderr_bytes.find('\n'));
    if (first.size() > 400) first = first.substr(0, 400) + "...";
    return fail(first);
  }
  // No exit code means the loader did not exit on its own.
  if (!ran->exit_code) return fail(loader.filename().string() + " was ended by a signal");
  if (*ran->exit_code != 0) return fail(loader.filename().string() + " exited with " + std::to_string(*ran->exit_code));
  return {};
}

}  // namespace torvel
