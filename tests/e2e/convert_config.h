// The config argument of convert_and_move, for the conversion tests.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_media.h"

namespace torvel::testing {

// Builds the convert_and_move config object, keeping sources in the given order; the pattern
// defaults to {original_name} and remove_originals to false.
inline nlohmann::json convert_config(const std::vector<std::filesystem::path>& sources,
                                     const std::filesystem::path& destination, const std::string& format,
                                     const std::string& pattern = "{original_name}", bool remove_originals = false) {
  // An explicit array, so an empty source list is sent as [] rather than null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& source : sources) list.push_back(source.string());
  return nlohmann::json{{"filename_pattern", pattern},
                        {"format", format},
                        {"source_videos", list},
                        {"destination_folder", destination.string()},
                        {"remove_originals", remove_originals}};
}

}  // namespace torvel::testing
