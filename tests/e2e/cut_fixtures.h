// The cutting tests' source codecs and command arguments; the videos and
// their checks come from test_media.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc_client.h"
#include "test_media.h"

namespace torvel::testing {

// Encoder arguments for H.264 video with AAC audio; tests mark such sources as h264_aac and expect
// them copied into any format.
inline const std::vector<std::string> kH264Aac = {"-c:v",     "libx264", "-preset", "ultrafast",
                                                  "-pix_fmt", "yuv420p", "-c:a",    "aac"};

// One moment as the cut config reads it. The window runs from value minus before to value plus
// after: value 1, before 0.5, after 1 gives 0.5 to 2.0 s.
inline Json moment(const std::filesystem::path& video, double value, double before, double after,
                   const std::string& name) {
  return {{"video", video.string()}, {"value", value}, {"before", before}, {"after", after}, {"name", name}};
}

// Wraps the four named fields under "config", the shape of the cut_moments arguments.
inline Json cut_args(const std::string& pattern, const std::string& format, const std::filesystem::path& dest,
                     const std::vector<Json>& moments) {
  Json list = Json::array();
  for (const auto& m : moments) list.push_back(m);
  return {
      {"config",
       {{"filename_pattern", pattern}, {"format", format}, {"destination_folder", dest.string()}, {"moments", list}}}};
}

}  // namespace torvel::testing
