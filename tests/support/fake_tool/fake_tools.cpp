/*
 * Makes a folder in which ffmpeg and ffprobe are links to the fake tool. It writes each tool's
 * script beside its link, where the fake tool looks for "<name>.script".
 */
#include "fake_tool/fake_tools.h"

#include <fstream>
#include <stdexcept>

namespace torvel::testing {

std::filesystem::path fake_tool_program() { return TORVEL_FAKE_TOOL; }

FakeTools::FakeTools(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    // The old name is removed first because create_symlink fails when the name already exists, as
    // it does when a folder is reused.
    std::filesystem::remove(dir_ / name);
    std::filesystem::create_symlink(fake_tool_program(), dir_ / name);
  }
}

void FakeTools::script(std::string_view tool, const std::string& text) const {
  // Written beside and renamed, so a tool starting now reads either script
  // whole.
  const auto target = dir_ / (std::string(tool) + ".script");
  const auto temp = dir_ / (std::string(tool) + ".script.new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, target);
}

}  // namespace torvel::testing
