/*
 * Builds small test videos by running ffmpeg from the build's bin folder, reads them back through
 * ffprobe's JSON output, and lists folders. Tool calls go through run, which throws only when a
 * tool cannot start. The argument-only make_video reports failures through googletest assertions
 * instead. The keyed make_video overload caches each generated clip in a folder beside the bin
 * folder and copies it out on every call.
 */
#include "test_media.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ipc_client.h"
#include "platform/core/child_process.h"
#include "temp_dir.h"

namespace torvel::testing {

namespace {

// A nonzero exit is not an error here: it comes back in exit_code for the caller to judge.
ChildOutput run(const std::string& tool, const std::vector<std::string>& args) {
  ChildCommand command{bin_dir() / tool, {}};
  add_args(command, args);
  auto output = run_to_completion(command);
  if (!output) throw std::runtime_error(tool + ": " + output.error());
  return *output;
}

std::filesystem::path media_cache() { return bin_dir().parent_path() / "convert-test-media"; }

}  // namespace

void run_tool(const std::string& tool, const std::vector<std::string>& args) {
  auto output = run(tool, args);
  if (output.exit_code != 0) throw std::runtime_error(tool + " failed: " + output.stderr_bytes);
}

void make_video(const std::vector<std::string>& args) {
  // Failures here are assertions, not exceptions: ASSERT in a void helper returns only from this
  // function, so the calling test keeps running after the fatal failure is recorded.
  ChildCommand command{std::filesystem::path(TORVEL_TEST_BIN_DIR) / "ffmpeg",
                       {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"}};
  add_args(command, args);
  auto done = run_to_completion(command);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->exit_code, 0) << done->stderr_bytes;
}

void make_small_mp4(const std::filesystem::path& out, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-f",      "lavfi",     "-i",   "testsrc=size=160x120:rate=25",
                                "-f",      "lavfi",     "-i",   "sine",
                                "-t",      "2",         "-c:v", "libx264",
                                "-preset", "ultrafast", "-c:a", "aac"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The file: prefix makes ffmpeg take the path as a plain file even if it contains a colon.
  args.push_back("file:" + out.string());
  make_video(args);
}

void make_false_sync_mp4(const std::filesystem::path& out) {
  make_video({"-f",
              "lavfi",
              "-i",
              "testsrc=size=160x120:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              "4",
              "-c:v",
              "libx264",
              "-g",
              "50",
              "-keyint_min",
              "50",
              "-sc_threshold",
              "0",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "file:" + out.string()});
  std::string bytes = read_file(out);
  const std::size_t box = bytes.find("stss");
  ASSERT_NE(box, std::string::npos);
  // After the type, version and flags, and the count: the first entry, then
  // the second.
  const std::size_t second = box + 16;
  ASSERT_EQ(bytes.substr(second, 4), std::string("\0\0\0\x33", 4)) << "sync samples 1 and 51";
  // The box's type is followed by version and flags, then the count, then the first entry, so the
  // second entry starts 16 bytes after the type. Rewriting its low byte turns 51 into 31, so the
  // index names sample 31 as the second sync sample.
  bytes[second + 3] = 31;
  write_file(out, bytes);
}

void make_source(const std::filesystem::path& out, const std::vector<std::string>& codecs,
                 const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                "-f", "lavfi", "-i", "sine=sample_rate=44100",
                                "-t", "3",     "-g", "25"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file:" + out.string());
  make_video(args);
}

void make_video(const std::filesystem::path& path, const std::string& video, const std::string& audio,
                const std::string& format, int audio_tracks, const std::vector<std::string>& extra) {
  // With no audio encoder no audio inputs are made, and the key records 0 tracks whatever count
  // was passed.
  if (audio.empty()) audio_tracks = 0;
  std::string key = video + "-" + audio + "-" + std::to_string(audio_tracks) + "-" + format;
  for (const auto& arg : extra) key += "-" + arg;
  for (char& c : key) {
    // Example: video "libx264", audio "aac", 1 track, format "mp4", extra {"-b:v", "100k"} gives
    // the key "libx264-aac-1-mp4--b_v-100k".
    if (c == '/' || c == ':' || c == '=' || c == '.') c = '_';
  }
  const auto cached = media_cache() / key;
  if (!std::filesystem::exists(cached)) {
    std::filesystem::create_directories(media_cache());
    // Made beside and renamed, so parallel tests only ever see whole files.
    const auto partial = media_cache() / (key + ".new" + std::to_string(::getpid()));
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    for (int i = 0; i < audio_tracks; ++i) {
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(440 * (i + 1))});
    }
    // Input 0 is the test pattern and inputs 1..audio_tracks are sine tones at 440 Hz times the
    // track number; one -map per input keeps exactly those streams, in that order.
    for (int i = 0; i <= audio_tracks; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(), {"-t", "1", "-c:v", video, "-pix_fmt", "yuv420p"});
    if (audio_tracks > 0) args.insert(args.end(), {"-c:a", audio});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", format, "file:" + partial.string()});
    run_tool("ffmpeg", args);
    // Another process may have finished the same key meanwhile; the rename then replaces that
    // file.
    std::filesystem::rename(partial, cached);
  }
  // Each caller gets its own copy, so a test may change or delete it without touching the cache.
  std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing);
}

// Returns a copy of the first stream of that codec_type in ffprobe's order, or nothing when no
// stream matches.
std::optional<ProbedStream> ProbedClip::first(const std::string& type) const {
  for (const auto& s : streams) {
    if (s.type == type) return s;
  }
  return std::nullopt;
}

ProbedClip probe_clip(const std::filesystem::path& file) {
  ProbedClip probed;
  auto output = run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                "format=duration:stream=codec_type,codec_name,nb_read_packets", "-of", "json",
                                "file:" + file.string()});
  // EXPECT rather than ASSERT: the failure is recorded, and an empty ProbedClip comes back with
  // duration 0 and no streams.
  EXPECT_EQ(output.exit_code, 0) << file << ": " << output.stderr_bytes;
  if (output.exit_code != 0) return probed;
  const auto json = nlohmann::json::parse(output.stdout_bytes);
  // ffprobe's JSON gives these numbers as strings, hence the string defaults and stod/stol; a
  // missing field reads as 0.
  probed.duration = std::stod(json["format"].value("duration", "0"));
  for (const auto& s : json.value("streams", nlohmann::json::array())) {
    probed.streams.push_back(
        {s.value("codec_type", "?"), s.value("codec_name", "?"), std::stol(s.value("nb_read_packets", "0"))});
  }
  return probed;
}

std::vector<std::string> stream_codecs(const std::filesystem::path& path) {
  std::vector<std::string> codecs;
  for (const auto& stream : probe_clip(path).streams) codecs.push_back(stream.type + ":" + stream.codec);
  return codecs;
}

std::string decode_errors(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  for (const auto& path : paths) args.insert(args.end(), {"-i", "file:" + path.string()});
  // One -map per input takes every stream of every file, and the null muxer decodes them all
  // without writing anything.
  for (std::size_t i = 0; i < paths.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
  args.insert(args.end(), {"-f", "null", "-"});
  auto output = run("ffmpeg", args);
  // A nonzero exit with nothing on standard error still yields non-empty text, so callers that
  // test for emptiness see the failure.
  if (output.exit_code != 0 && output.stderr_bytes.empty()) return "ffmpeg failed";
  return output.stderr_bytes;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted because directory_iterator gives no defined order.
  std::ranges::sort(names);
  return names;
}

}  // namespace torvel::testing
