#include "platform/core/release_check.h"

#include "platform/linux/elf_check.h"

namespace torvel {

std::expected<bool, std::string> check_release_file(std::span<const std::uint8_t> head,
                                                    const std::filesystem::path& file) {
  if (auto elf = check_x86_64_elf(head); !elf) return std::unexpected(elf.error());
  auto interpreter = check_elf_program(file);
  if (!interpreter) return std::unexpected(interpreter.error());
  // A static program loads nothing (and the loader, asked about one,
  // crashes).
  return interpreter->has_value();
}

std::expected<void, std::string> check_release_loads(const std::filesystem::path& file) { return check_loadable(file); }

}  // namespace torvel
