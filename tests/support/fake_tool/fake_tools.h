// A folder that holds the scripted fake tool (fake_tool.cpp) under the names
// "ffmpeg" and "ffprobe", for tests that must force failures and timings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvel::testing {

// The built fake tool program.
[[nodiscard]] std::filesystem::path fake_tool_program();

class FakeTools {
 public:
  // Creates `dir` if needed and links dir/ffmpeg and dir/ffprobe to the fake
  // tool. Pass `dir` as the tools folder (App, or torvel-ipc --tools).
  explicit FakeTools(std::filesystem::path dir);
  const std::filesystem::path& dir() const { return dir_; }

  // Replaces the script of `tool` ("ffmpeg" or "ffprobe"); see the comment
  // at the top of fake_tool.cpp for its commands.
  void script(std::string_view tool, const std::string& text) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace torvel::testing
