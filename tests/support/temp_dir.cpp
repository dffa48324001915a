/*
 * Makes a uniquely named scratch folder with mkdtemp and deletes it with everything in it when the
 * object is destroyed. It also offers whole-file binary reads and writes, and a bounded poll for a
 * path to appear.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace torvel::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the writable buffer of `pattern` ends up
  // holding the new folder's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "torvel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool wait_for_file(const std::filesystem::path& path) {
  // 3000 checks 10 ms apart: about 30 s.
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace torvel::testing
