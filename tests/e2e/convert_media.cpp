/*
 * Helpers that drive the bundled ffmpeg and ffprobe from bin_dir: they make test clips, read an
 * output's stream codecs, decode-check outputs and list a folder. make_video builds each distinct
 * clip once into a cache folder beside bin_dir and copies it to the requested path, so later calls
 * and parallel tests reuse it. Failing to start a tool throws, and run_tool also throws on a
 * nonzero exit. stream_codecs and decode_errors instead return failures as text, so assertions
 * display them.
 */
#include "convert_media.h"

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

#include "ipc_client.h"
#include "platform/child_process.h"

namespace torvel::testing {

namespace {

// Throws only when the tool cannot be run; a nonzero exit is left to the caller.
ChildOutput run(const std::string& tool, const std::vector<std::string>& args) {
  ChildCommand command{bin_dir() / tool, {}};
  add_args(command, args);
  auto output = run_to_completion(command);
  if (!output) throw std::runtime_error(tool + ": " + output.error());
  return *output;
}

}  // namespace

void run_tool(const std::string& tool, const std::vector<std::string>& args) {
  auto output = run(tool, args);
  if (output.exit_code != 0) throw std::runtime_error(tool + " failed: " + output.stderr_bytes);
}

namespace {

// Shared by every test and every run.
std::filesystem::path media_cache() { return bin_dir().parent_path() / "convert-test-media"; }

}  // namespace

void make_video(const std::filesystem::path& path, const std::string& video, const std::string& audio,
                const std::string& format, int audio_tracks, const std::vector<std::string>& extra) {
  // Without an audio codec no audio track is made, whatever count was passed.
  if (audio.empty()) audio_tracks = 0;
  // The key names the cached clip: mpeg2video, mp2, one track and mpegts give
  // mpeg2video-mp2-1-mpegts. The replacements below keep any extra argument from adding path
  // separators or colons.
  std::string key = video + "-" + audio + "-" + std::to_string(audio_tracks) + "-" + format;
  for (const auto& arg : extra) key += "-" + arg;
  for (char& c : key) {
    if (c == '/' || c == ':' || c == '=' || c == '.') c = '_';
  }
  const auto cached = media_cache() / key;
  if (!std::filesystem::exists(cached)) {
    std::filesystem::create_directories(media_cache());
    // Made beside and renamed, so parallel tests only ever see whole files.
    const auto partial = media_cache() / (key + ".new" + std::to_string(::getpid()));
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    for (int i = 0; i < audio_tracks; ++i) {
      // One tone per track: 440 Hz, 880 Hz and so on.
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(440 * (i + 1))});
    }
    // Maps input 0 (video) and each audio input, audio_tracks + 1 maps in all.
    for (int i = 0; i <= audio_tracks; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(), {"-t", "1", "-c:v", video, "-pix_fmt", "yuv420p"});
    if (audio_tracks > 0) args.insert(args.end(), {"-c:a", audio});
    args.insert(args.end(), extra.begin(), extra.end());
    // The file: prefix keeps a path with a colon or a leading dash a plain file name.
    args.insert(args.end(), {"-f", format, "file:" + partial.string()});
    run_tool("ffmpeg", args);
    std::filesystem::rename(partial, cached);
  }
  std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> stream_codecs(const std::filesystem::path& path) {
  auto output = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "json",
                                "file:" + path.string()});
  if (output.exit_code != 0) return {"ffprobe failed: " + output.stderr_bytes};
  std::vector<std::string> codecs;
  // A result without streams gives an empty list.
  for (const auto& stream : nlohmann::json::parse(output.stdout_bytes).value("streams", nlohmann::json::array())) {
    codecs.push_back(stream.value("codec_type", "?") + ":" + stream.value("codec_name", "?"));
  }
  return codecs;
}

std::string decode_errors(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> args = {"-v", "error", "-nostdin"};
  for (const auto& path : paths) args.insert(args.end(), {"-i", "file:" + path.string()});
  // One ffmpeg run decodes every input to the null muxer; with -v error, its stderr holds only
  // errors.
  for (std::size_t i = 0; i < paths.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
  args.insert(args.end(), {"-f", "null", "-"});
  auto output = run("ffmpeg", args);
  if (output.exit_code != 0 && output.stderr_bytes.empty()) return "ffmpeg failed";
  return output.stderr_bytes;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Throws if the folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Builds the same five keys as the inline convert_config in convert_config.h.
nlohmann::json convert_config(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& destination, const std::string& format,
                              const std::string& pattern, bool remove_originals) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& source : sources) list.push_back(source.string());
  return nlohmann::json{{"filename_pattern", pattern},
                        {"format", format},
                        {"source_videos", list},
                        {"destination_folder", destination.string()},
                        {"remove_originals", remove_originals}};
}

}  // namespace torvel::testing
