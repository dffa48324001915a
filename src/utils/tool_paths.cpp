#include "utils/tool_paths.h"

namespace torvel {

std::string media_path_arg(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // Only an unreadable working folder fails here; "./" still keeps a
  // relative name from starting with '-'.
  if (error || absolute.empty()) absolute = std::filesystem::path(".") / path;
  return "file:" + absolute.native();
}

std::vector<std::string> input_format_args() { return {"-format_whitelist", INPUT_FORMAT_WHITELIST}; }

}  // namespace torvel
