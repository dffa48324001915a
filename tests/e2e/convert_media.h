// Tiny test videos made with the real ffmpeg, and what ffprobe reads back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvel::testing {

// Runs build/bin/<tool> with `args`; throws with its standard error when it
// fails.
void run_tool(const std::string& tool, const std::vector<std::string>& args);

// Writes a 1-second 64x48 video at `path` with these encoders ("libx264",
// "mpeg2video"; audio "aac", "mp2", "pcm_s16le", "libopus", or "" for none),
// `audio_tracks` audio streams, in the ffmpeg muxer `format`. Each kind is
// made once per build folder and copied from there, since every tool start
// costs a good part of a second.
void make_video(const std::filesystem::path& path, const std::string& video, const std::string& audio,
                const std::string& format, int audio_tracks = 1, const std::vector<std::string>& extra = {});

// "video:h264", "audio:aac", ... in stream order.
std::vector<std::string> stream_codecs(const std::filesystem::path& path);

// ffmpeg's complaints when it decodes all these files whole (one run);
// empty when they decode cleanly.
std::string decode_errors(const std::vector<std::filesystem::path>& paths);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// The config argument of convert_and_move.
nlohmann::json convert_config(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& destination, const std::string& format,
                              const std::string& pattern = "{original_name}", bool remove_originals = false);

}  // namespace torvel::testing
