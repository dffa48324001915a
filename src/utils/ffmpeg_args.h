// The pieces of ffmpeg argument lists that conversion, cutting and preview
// share, and the one re-encode decision of the two jobs. Pure, so the exact
// lists are tested without processes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/date_time.h"

namespace torvel {

struct VideoProbe;
struct FrameRates;

// Which head a pass starts with. The jobs read statistics lines for their
// progress, so theirs asks for none on standard error beyond what
// "-progress" writes; preview passes report nothing while they run.
enum class FfmpegHead {
  Job,      // "-hide_banner -loglevel error -nostats -nostdin -y"
  Preview,  // "-y -hide_banner -loglevel error -nostdin"
};

[[nodiscard]] std::vector<std::string> ffmpeg_head(FfmpegHead head);

void append_args(std::vector<std::string>& args, std::initializer_list<std::string_view> more);
void append_args(std::vector<std::string>& args, const std::vector<std::string>& more);

// Input options that tolerate broken and discontinuous transport streams.
// For a stream whose timestamps jump, "-fflags" leaves out "+igndts": it
// keeps ffmpeg from joining the jumps (its picture then spans the whole
// jump, filled with copies of frames, and its copies carry the jump).
[[nodiscard]] const std::vector<std::string>& ts_input_options(bool timestamp_jumps);

// The format whitelist, "-i" and the input (already a tool argument, see
// `media_path_arg`).
void append_input(std::vector<std::string>& args, const std::string& input);

// The first video stream and every audio stream, no subtitles or data.
void append_stream_selection(std::vector<std::string>& args);

// The codecs a job's decision looks at; a missing one is none.
struct StreamCodecs {
  std::optional<std::string> video;
  std::optional<std::string> audio;
};

[[nodiscard]] StreamCodecs codecs_of(const VideoProbe& probe);

// Whether a job re-encodes a source into `format` (lower case, one of the
// output formats) rather than copying its streams: for mp4 and mov unless
// the video is "h264" and the audio none, "aac" or "mp3"; for avi unless the
// video is "h264". Exact, case-sensitive codec names.
[[nodiscard]] bool needs_reencode(std::string_view format, const StreamCodecs& codecs);

// How a source's video is meant to be shown, beyond its codec.
struct Presentation {
  int rotation_deg = 0;         // the display matrix's turn
  bool hidden_lead_in = false;  // an edit list hides its first frames
  bool variable_frame_rate = false;
};

[[nodiscard]] Presentation presentation_of(const VideoProbe& probe);

// AVI keeps neither a display matrix nor an edit list, so a stream copy into
// it would play such a video sideways or with the frames meant to be
// skipped: it is re-encoded instead, turned and from its presented start.
// Nor does it keep a time for each frame, only one rate for all of them, so
// a video whose frames come unevenly is re-encoded at its average rate.
[[nodiscard]] bool avi_copy_misshows(const Presentation& presentation);

// Whether a video's frames come unevenly: its average rate differs by more
// than 1 % from the rate its timestamps tick at and from half that (the
// field rate transport streams list for H.264 and MPEG-2). Steady when
// either is not known.
[[nodiscard]] bool varies_in_rate(const FrameRates& rates);

// The "-r" value ("30000/1001") an AVI output is given for its header's
// frame rate and frame count. A stream copy from another container takes the
// source's steady rate (ffmpeg would state H.264's tick rate, twice its
// frame rate, and list twice its frames); a re-encode of a video whose rate
// varies takes its average, to the thousandth, and one of a timeline joined
// from pieces its steady rate (the joins would leave empty frames). None
// otherwise (the encoder takes the source's rate) and when the rates are not
// known.
[[nodiscard]] std::optional<std::string> avi_frame_rate(const FrameRates& rates, bool stream_copy,
                                                        bool joined_timeline = false);

// H.264 encoders take only even sizes; 0 (not known) counts as even.
[[nodiscard]] bool has_odd_size(int width, int height);

// Drops the last column or line of an odd-sized picture, and widens or
// narrows its pixels so that the picture keeps its shape (on a small picture
// one line is several per cent of it). An unknown pixel shape counts as
// square, as players take it.
inline constexpr std::string_view EVEN_SIZE_FILTER = "setsar=sar,crop=trunc(iw/2)*2:trunc(ih/2)*2:keep_aspect=1";

// What a job's re-encode is made of.
struct ReencodeInputs {
  std::string_view format;  // lower case
  // The H.264 encoder's part for mp4 and mov (see `job_h264_args`).
  const std::vector<std::string>& h264_args;
  std::optional<std::string> audio_codec;
  double kbps = 0.0;                                   // the source's average rate, for the AVI encoder
  bool odd_size = false;                               // the source's picture, for the H.264 encoder
  std::optional<std::string> avi_rate = std::nullopt;  // `avi_frame_rate`
};

// The codec options of a job's re-encode: MPEG-4 Part 2 and MP3 into avi
// (at `avi_rate`, every frame written, when there is one);
// otherwise H.264 (an odd-sized picture cropped to even sides first), the
// audio copied when it is AAC and made AAC when not, and the index at the
// front.
void append_reencode(std::vector<std::string>& args, const ReencodeInputs& inputs);

// The source's recording time in the output's own place for it: MP4 and MOV
// keep "creation_time", AVI its creation date (ffmpeg's "date"). ffmpeg
// drops the tag when it copies the others, so it is given again. Nothing
// without a tag.
void append_creation_time(std::vector<std::string>& args, std::string_view format,
                          const std::optional<Instant>& creation_tag);

struct RemuxOptions {
  // The source has a timecode: the temporary MP4 then holds the timecode
  // track its muxer made, which cannot be copied; the output's muxer makes
  // its own.
  bool audio_and_video_only = false;
  std::optional<Instant> creation_tag;  // see `append_creation_time`
};

// The pass that copies every stream of a temporary MP4 into `output` with
// the index at the front (both already tool arguments).
[[nodiscard]] std::vector<std::string> faststart_remux_args(const std::string& temp, const std::string& output,
                                                            const RemuxOptions& options = {});

}  // namespace torvel
