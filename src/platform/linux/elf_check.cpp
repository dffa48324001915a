#include "platform/linux/elf_check.h"

#include "platform/linux/child_process.h"

namespace torvel {

std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head) {
  const auto fail = [](const char* detail) {
    return std::unexpected(std::string("update download is not an x86-64 Linux program (") + detail + ")");
  };
  if (head.size() < kElfHeaderCheckBytes) return fail("too short");
  if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return fail("no ELF magic");
  if (head[4] != 2) return fail("not 64-bit");
  if (head[5] != 1) return fail("not little-endian");
  const unsigned machine = head[18] | (head[19] << 8);
  if (machine != 62) return fail("not for x86-64");
  return {};
}

std::expected<void, std::string> check_loadable(const std::filesystem::path& program,
                                                const std::filesystem::path& loader, std::chrono::milliseconds limit) {
  const auto fail = [](const std::string& detail) {
    return std::unexpected("update download would not start on this system (" + detail + ")");
  };
  auto ran = run_to_completion(ChildCommand(loader, {"--list", program.string()}, limit));
  if (!ran) return fail(ran.error());
  if (!ran->stderr_bytes.empty()) {
    // The loader's first complaint names what is missing.
    std::string first = ran->stderr_bytes.substr(0, ran->stderr_bytes.find('\n'));
    if (first.size() > 400) first = first.substr(0, 400) + "...";
    return fail(first);
  }
  if (!ran->exit_code) return fail(loader.filename().string() + " was ended by a signal");
  if (*ran->exit_code != 0) return fail(loader.filename().string() + " exited with " + std::to_string(*ran->exit_code));
  return {};
}

}  // namespace torvel
