#include "platform/linux/elf_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace torvel {
namespace {

std::vector<std::uint8_t> head_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(kElfHeaderCheckBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  return head;
}

TEST(ElfCheck, OnlyAnX8664LinuxProgramPasses) {
  const auto real = head_of("/proc/self/exe");
  EXPECT_TRUE(check_x86_64_elf(real));

  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    const char* text;
  } cases[] = {
      {"magic", 1, 'X', "update download is not an x86-64 Linux program (no ELF magic)"},
      {"32-bit", 4, 1, "update download is not an x86-64 Linux program (not 64-bit)"},
      {"big-endian", 5, 2, "update download is not an x86-64 Linux program (not little-endian)"},
      {"aarch64", 18, 183, "update download is not an x86-64 Linux program (not for x86-64)"},
      {"i386", 18, 3, "update download is not an x86-64 Linux program (not for x86-64)"},
  };
  for (const auto& c : cases) {
    auto head = real;
    head[c.offset] = c.value;
    EXPECT_EQ(check_x86_64_elf(head), std::unexpected(std::string(c.text))) << c.name;
  }
  const std::vector<std::uint8_t> shell_script = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
  EXPECT_EQ(check_x86_64_elf(shell_script),
            std::unexpected(std::string("update download is not an x86-64 Linux program (too short)")));
  EXPECT_EQ(check_x86_64_elf(std::span(real).first(kElfHeaderCheckBytes - 1)),
            std::unexpected(std::string("update download is not an x86-64 Linux program (too short)")));
}

}  // namespace
}  // namespace torvel
