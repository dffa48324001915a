// Tiny source videos and clip checks for the cutting tests, with the real
// ffmpeg and ffprobe beside the built executables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc_client.h"
#include "platform/child_process.h"

namespace torvel::testing {

// Three seconds of 160x120 video at 25 frames per second with a keyframe
// every second, and a sine tone; `codecs` are the encoder arguments.
inline void make_source(const std::filesystem::path& out, const std::vector<std::string>& codecs,
                        const std::vector<std::string>& extra = {}) {
  ChildCommand command{
      bin_dir() / "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
       "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "3", "-g", "25"}};
  add_args(command, codecs);
  add_args(command, extra);
  add_args(command, {"file:" + out.string()});
  auto done = run_to_completion(command);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->exit_code, 0) << done->stderr_bytes;
}

inline const std::vector<std::string> kH264Aac = {"-c:v",     "libx264", "-preset", "ultrafast",
                                                  "-pix_fmt", "yuv420p", "-c:a",    "aac"};

struct ProbedStream {
  std::string type;
  std::string codec;
  long packets = 0;
};

struct ProbedClip {
  double duration = 0;
  std::vector<ProbedStream> streams;

  [[nodiscard]] std::optional<ProbedStream> first(const std::string& type) const {
    for (const auto& s : streams) {
      if (s.type == type) return s;
    }
    return std::nullopt;
  }
};

inline ProbedClip probe_clip(const std::filesystem::path& clip) {
  ChildCommand command{
      bin_dir() / "ffprobe",
      {"-v", "error", "-count_packets", "-show_entries", "format=duration:stream=codec_type,codec_name,nb_read_packets",
       "-of", "json", "file:" + clip.string()}};
  ProbedClip probed;
  auto done = run_to_completion(command);
  EXPECT_TRUE(done && done->exit_code == 0) << clip;
  if (!done || done->exit_code != 0) return probed;
  const auto json = nlohmann::json::parse(done->stdout_bytes);
  probed.duration = std::stod(json["format"].value("duration", "0"));
  for (const auto& s : json["streams"]) {
    probed.streams.push_back(
        {s.value("codec_type", ""), s.value("codec_name", ""), std::stol(s.value("nb_read_packets", "0"))});
  }
  return probed;
}

inline Json moment(const std::filesystem::path& video, double value, double before, double after,
                   const std::string& name) {
  return {{"video", video.string()}, {"value", value}, {"before", before}, {"after", after}, {"name", name}};
}

inline Json cut_args(const std::string& pattern, const std::string& format, const std::filesystem::path& dest,
                     const std::vector<Json>& moments) {
  Json list = Json::array();
  for (const auto& m : moments) list.push_back(m);
  return {
      {"config",
       {{"filename_pattern", pattern}, {"format", format}, {"destination_folder", dest.string()}, {"moments", list}}}};
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace torvel::testing
