/*
 * Refuses a download whose ELF identification or machine field is not that of a 64-bit
 * little-endian x86-64 program.
 */
#include "platform/elf_check.h"

namespace torvel {

std::expected<void, std::string> check_x86_64_elf(std::span<const std::uint8_t> head) {
  const auto fail = [](const char* detail) {
    return std::unexpected(std::string("update download is not an x86-64 Linux program (") + detail + ")");
  };
  if (head.size() < kElfHeaderCheckBytes) return fail("too short");
  if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return fail("no ELF magic");
  if (head[4] != 2) return fail("not 64-bit");
  if (head[5] != 1) return fail("not little-endian");
  // e_machine sits at offsets 18 and 19, read little-endian, which is why at least 20 bytes are
  // required.
  const unsigned machine = head[18] | (head[19] << 8);
  if (machine != 62) return fail("not for x86-64");
  return {};
}

}  // namespace torvel
