/*
 * Tests the ELF checks run on an update download, using this test binary as a known good program
 * and corrupting one field at a time. check_x86_64_elf looks only at the first
 * kElfHeaderCheckBytes bytes and names the field that rules out a 64-bit little-endian x86-64
 * file. check_elf_program reads a whole file, checks its type, entry point and program headers,
 * and returns the interpreter path once that interpreter is found to exist.
 */
#include "platform/linux/elf_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "temp_dir.h"

namespace torvel {
namespace {

// The vector starts zero-filled, so a short read leaves zeros in the tail.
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
    // Each case changes one byte: byte 1 is in the magic, byte 4 is the class, byte 5 is the data
    // encoding and byte 18 is the low byte of e_machine.
    head[c.offset] = c.value;
    EXPECT_EQ(check_x86_64_elf(head), std::unexpected(std::string(c.text))) << c.name;
  }
  const std::vector<std::uint8_t> shell_script = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
  EXPECT_EQ(check_x86_64_elf(shell_script),
            std::unexpected(std::string("update download is not an x86-64 Linux program (too short)")));
  // Both short inputs are refused as too short, even the shell script that also lacks the magic,
  // so the length check runs before the magic check.
  EXPECT_EQ(check_x86_64_elf(std::span(real).first(kElfHeaderCheckBytes - 1)),
            std::unexpected(std::string("update download is not an x86-64 Linux program (too short)")));
}

// A copy of this test program with `patch` applied to its bytes.
std::filesystem::path patched(const testing::TempDir& dir, const char* name,
                              const std::function<void(std::string&)>& patch) {
  // /proc/self/exe gives this test program's own bytes.
  std::string bytes = testing::read_file("/proc/self/exe");
  patch(bytes);
  testing::write_file(dir / name, bytes);
  return dir / name;
}

// put and get copy raw bytes in host order, which matches this file's fields only on a
// little-endian host.
template <typename T>
void put(std::string& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// memcpy reads a value at any offset without an unaligned or type-punned access.
template <typename T>
T get(const std::string& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Offsets in the ELF header: e_type 16, e_entry 24, e_phoff 32,
// e_phentsize 54, e_phnum 56.
TEST(ElfProgramCheck, OnlyAProgramWhoseInterpreterExistsPasses) {
  testing::TempDir dir;
  const auto real = check_elf_program("/proc/self/exe");
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(*real, std::optional<std::string>(kSystemLoader));

  // The first PT_INTERP entry's path, rewritten in place (same length).
  const auto interpreter_at = [](const std::string& bytes) {
    const auto phoff = get<std::uint64_t>(bytes, 32);
    for (std::uint16_t i = 0; i < get<std::uint16_t>(bytes, 56); ++i) {
      // Each 64-bit program header is 56 bytes. p_type sits at offset 0 and p_offset at offset 8,
      // and a type of 3 is PT_INTERP.
      const std::size_t entry = phoff + i * 56u;
      if (get<std::uint32_t>(bytes, entry) == 3) return static_cast<std::size_t>(get<std::uint64_t>(bytes, entry + 8));
    }
    // Returns 0 when no PT_INTERP entry is found.
    return std::size_t{0};
  };
  // Each case patches its own copy of the binary. In the past-the-end case, e_phoff points ten
  // bytes before the end, so not even one entry fits.
  struct Case {
    const char* name;
    std::function<void(std::string&)> patch;
    const char* text;
  } cases[] = {
      {"a core file", [](std::string& b) { put<std::uint16_t>(b, 16, 4); },
       "update download is not a program (ELF type 4)"},
      {"an object file", [](std::string& b) { put<std::uint16_t>(b, 16, 1); },
       "update download is not a program (ELF type 1)"},
      {"no entry point", [](std::string& b) { put<std::uint64_t>(b, 24, 0); }, "update download has no entry point"},
      {"no program headers", [](std::string& b) { put<std::uint16_t>(b, 56, 0); },
       "update download has damaged program headers (none)"},
      {"headers of another size", [](std::string& b) { put<std::uint16_t>(b, 54, 32); },
       "update download has damaged program headers (entries of 32 bytes)"},
      {"headers past the end", [](std::string& b) { put<std::uint64_t>(b, 32, b.size() - 10); },
       "update download has damaged program headers (the file ends early)"},
      {"an interpreter path without its NUL",
       [&](std::string& b) {
         const auto at = interpreter_at(b);
         // Overwrites the path and its terminating NUL with 'x', so the path no longer ends inside
         // its segment.
         std::memset(b.data() + at, 'x', std::strlen(kSystemLoader) + 1);
       },
       "update download has damaged program headers (an interpreter path that is not text)"},
      {"an interpreter that is not there", [&](std::string& b) { b[interpreter_at(b) + 1] = 'X'; },
       "update download needs the interpreter /Xib64/ld-linux-x86-64.so.2, which this system does not have: No such "
       "file or directory (os error 2)"},
  };
  // The missing-interpreter case changes the path's second byte to 'X' and keeps its length, so
  // the text reports the OS error for that path. Each case writes its own file named after the
  // case.
  for (const auto& c : cases) {
    EXPECT_EQ(check_elf_program(patched(dir, c.name, c.patch)), std::unexpected(std::string(c.text))) << c.name;
  }
}

}  // namespace
}  // namespace torvel
