/*
 * Builds the argument pieces for ffmpeg and ffprobe: each path as a "file:" argument, and the
 * demuxer whitelist, which json_probe_args places before its input path.
 */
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

std::filesystem::path system_tools_dir() { return TORVEL_TOOLS_DIR; }

std::vector<std::string> input_format_args() { return {"-format_whitelist", INPUT_FORMAT_WHITELIST}; }

std::vector<std::string> json_probe_args(const std::string& entries, const std::filesystem::path& file) {
  return {"-v",
          "error",
          "-print_format",
          "json",
          "-show_entries",
          entries,
          "-format_whitelist",
          INPUT_FORMAT_WHITELIST,
          media_path_arg(file)};
}

}  // namespace torvel
