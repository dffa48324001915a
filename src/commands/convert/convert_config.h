/*
 * The argument record of convert_and_move and its JSON reading: read pairs each member with the
 * JSON key it is filled from.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/core/json_read.h"

namespace torvel {

// Argument `config` of `convert_and_move`.
struct ConvertConfig {
  std::string filename_pattern;
  // The job lowercases this to compare formats, while the text as given becomes the output's
  // extension.
  std::string format;
  std::vector<std::string> source_videos;
  std::string destination_folder;
  bool remove_originals = false;
};

[[nodiscard]] inline json_read::Result read(const json_read::Json& value, ConvertConfig& out) {
  using json_read::field;
  return json_read::read_record(
      value, "ConvertConfig", out, field("filename_pattern", &ConvertConfig::filename_pattern),
      field("format", &ConvertConfig::format), field("source_videos", &ConvertConfig::source_videos),
      field("destination_folder", &ConvertConfig::destination_folder),
      field("remove_originals", &ConvertConfig::remove_originals));
}

}  // namespace torvel
