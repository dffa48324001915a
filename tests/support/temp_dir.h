#pragma once

#include <filesystem>
#include <string>

namespace torvel::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to a new file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Waits up to 30 s for something to appear at `path` (a fake tool's pid file,
// say); false when it never does.
bool wait_for_file(const std::filesystem::path& path);

}  // namespace torvel::testing
