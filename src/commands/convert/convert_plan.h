// What the conversion does with one source, decided before anything runs:
// nothing, a plain copy, or which ffmpeg passes into which temporary files,
// and the exact argument list of each pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ffmpeg_args.h"

namespace torvel {

// {original_name}, then {datetime_start}, then {datetime_end}, each replaced
// everywhere in the result of the step before (so text brought in by an
// earlier token is itself subject to the later ones).
[[nodiscard]] std::string fill_pattern(std::string_view pattern, std::string_view original_name,
                                       std::string_view datetime_start, std::string_view datetime_end);

// The audio codecs an AVI file can carry as they are; another codec is
// re-encoded to MP3 when the streams are copied into AVI.
[[nodiscard]] bool avi_holds_audio(std::string_view codec);

enum class FileAction {
  Nothing,    // the output is the source itself
  PlainCopy,  // the source already has the requested extension
  Passes,     // ffmpeg
};

enum class PassKind {
  Main,   // re-encode, or stream copy into the new container
  TsA,    // transport stream into the Matroska intermediate
  TsB,    // intermediate into the target
  Remux,  // temporary MP4 into the output, index at the front
};

// What the decision looks at.
struct FileFacts {
  std::string format;  // "mp4", "mov" or "avi"
  bool same_file = false;
  bool is_ts = false;
  bool same_format = false;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  Presentation presentation{};
  // A transport stream measured by its content (see `measure_by_content`).
  bool timestamp_jumps = false;
  // Where in the file its timestamps jump is known (`ContentLength::joins`).
  bool jumps_located = false;
};

struct FilePlan {
  FileAction action = FileAction::Nothing;
  bool reencode = false;
  bool ts_remux = false;
  bool uses_temp = false;          // an "mp4.part" that the remux pass finishes
  bool uses_intermediate = false;  // an "mkv.part" between passes A and B
  bool audio_to_mp3 = false;       // AVI stream copy whose audio AVI cannot hold
  // Pass A copies each run between the jumps into an "mkv.part" of its own,
  // and pass B joins them (the concat demuxer, by a list in a "txt.part").
  bool joins_pieces = false;
  std::vector<PassKind> passes;
};

[[nodiscard]] FilePlan plan_file(const FileFacts& facts);

// The files one file's passes work on.
struct FilePaths {
  std::filesystem::path source;
  std::filesystem::path output;
  std::optional<std::filesystem::path> temp;
  std::optional<std::filesystem::path> intermediate;
  std::vector<std::filesystem::path> pieces = {};  // for `joins_pieces`, one per run
  std::optional<std::filesystem::path> piece_list = std::nullopt;

  // Where the last pass before the remux writes.
  [[nodiscard]] const std::filesystem::path& target() const { return temp ? *temp : output; }
};

struct PassInputs {
  const FilePlan& plan;
  const FilePaths& paths;
  std::string format;  // lower case
  bool is_ts = false;
  std::optional<std::string> audio_codec;
  // The H.264 encoder's part of a re-encode into mp4 or mov (with its rate
  // limits), built beforehand because it needs the encoder detection.
  std::vector<std::string> h264_args;
  double kbps = 0.0;  // the source's bit rate, for the AVI re-encode
  bool odd_size = false;
  std::optional<std::string> avi_rate = std::nullopt;  // `avi_frame_rate` for an avi output
  bool has_timecode = false;
  std::optional<Instant> creation_tag = std::nullopt;  // the source's, kept in the output
  bool timestamp_jumps = false;                        // a transport stream measured by its content
  std::vector<std::uint64_t> joins = {};               // byte offsets where the runs after the first start
};

// The ffmpeg muxer for an output format.
[[nodiscard]] std::string_view muxer_of(std::string_view format);

// The concat demuxer's list of the pieces, in order, by their names (the
// list lies beside them).
[[nodiscard]] std::string piece_list_text(const std::vector<std::filesystem::path>& pieces);

// ffmpeg's arguments (after the program name) for one pass of the plan.
[[nodiscard]] std::vector<std::string> pass_args(PassKind kind, const PassInputs& inputs);

}  // namespace torvel
