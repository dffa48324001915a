// Tiny videos made with the real ffmpeg at test time, what ffprobe reads back
// from them, and folder listings: the one home of the media tests' helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvel::testing {

// Runs build/bin/<tool> with `args`; throws with its standard error when it
// fails.
void run_tool(const std::string& tool, const std::vector<std::string>& args);

// Runs build/bin/ffmpeg, quiet and overwriting, with `args`; fails the test
// when it fails.
void make_video(const std::vector<std::string>& args);

// Two seconds of 160x120 H.264 video with AAC audio; `extra` goes before the
// output path.
void make_small_mp4(const std::filesystem::path& out, const std::vector<std::string>& extra = {});

// Four seconds of 160x120 H.264 (a keyframe every 2 s) and AAC in MP4
// whose sample table calls frame 31 (1.2 s, a P-frame) a sync sample in
// place of the true one at 2 s, as real files do: a seek by the index lands
// on a frame that does not decode on its own.
void make_false_sync_mp4(const std::filesystem::path& out);

// Three seconds of 160x120 video at 25 frames per second with a keyframe
// every second, and a sine tone; `codecs` are the encoder arguments.
void make_source(const std::filesystem::path& out, const std::vector<std::string>& codecs,
                 const std::vector<std::string>& extra = {});

// Writes a 1-second 64x48 video at `path` with these encoders ("libx264",
// "mpeg2video"; audio "aac", "mp2", "pcm_s16le", "libopus", or "" for none),
// `audio_tracks` audio streams, in the ffmpeg muxer `format`. Each kind is
// made once per build folder and copied from there, since every tool start
// costs a good part of a second.
void make_video(const std::filesystem::path& path, const std::string& video, const std::string& audio,
                const std::string& format, int audio_tracks = 1, const std::vector<std::string>& extra = {});

struct ProbedStream {
  std::string type;
  std::string codec;
  long packets = 0;
};

struct ProbedClip {
  double duration = 0;
  std::vector<ProbedStream> streams;

  [[nodiscard]] std::optional<ProbedStream> first(const std::string& type) const;
};

// ffprobe's reading of a file: its duration and its streams in order, each
// with its packets counted. A file ffprobe cannot read fails the test.
[[nodiscard]] ProbedClip probe_clip(const std::filesystem::path& file);

// "video:h264", "audio:aac", ... in stream order.
[[nodiscard]] std::vector<std::string> stream_codecs(const std::filesystem::path& path);

// ffmpeg's complaints when it decodes all these files whole (one run);
// empty when they decode cleanly.
[[nodiscard]] std::string decode_errors(const std::vector<std::filesystem::path>& paths);

// The names in a folder, sorted; none when there is no such folder.
[[nodiscard]] std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace torvel::testing
