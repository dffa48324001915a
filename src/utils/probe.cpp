/*
 * Runs ffprobe on one file and turns its JSON listing into a VideoProbe. The document is parsed
 * strictly: a byte-order mark or a repeated record key rejects it, then typed readers copy each
 * member into optional fields, and any member of the wrong type rejects the whole document.
 * probe_video feeds the parsed format record to helpers that derive duration, late start, length
 * doubt and recording time. It then walks the streams: the first video stream gives size, turn and
 * rates, and the first video and audio streams carrying a type and a name give the codecs and the
 * sound end.
 */
#include "utils/probe.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/core/child_process.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"
#include "utils/tool_texts.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

// One entry of "streams" as listed; texts stay raw until read_time or parse_frame_rate reads them,
// and an absent or null member stays none.
struct FFProbeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> rotation;  // of the first side data that gives one
  std::optional<std::string> base_rate;
  std::optional<std::string> average_rate;
  std::optional<std::string> start_time;
  std::optional<std::string> duration;
  bool timecode_tag = false;
};

// The "format" record as listed, with the two tags it is asked for.
struct FFProbeFormat {
  std::optional<std::string> duration;
  std::optional<std::string> start_time;
  std::optional<std::string> format_name;
  std::optional<std::string> creation_time_tag;
  bool timecode_tag = false;
};

// Either member stays none when the top object lacks it or holds null.
struct FFProbeJson {
  std::optional<FFProbeFormat> format;
  std::optional<std::vector<FFProbeStream>> streams;
};

using Json = nlohmann::json;

// Which record an object of the document stands for, so that a repeated
// key of a record (not of `tags`, nor of anything ignored) can be caught:
// the JSON reader itself would keep the last one silently.
enum class Role { Top, Format, Streams, Stream, Ignored };

// One open object or array while parsing: the listed keys already met in it, and the latest key,
// which names the value that follows.
struct Scope {
  Role role;
  std::set<std::string> keys;
  std::string last_key;
};

// Only these keys are checked for repeats; keys of tags, side data and ignored containers may
// repeat, and arrays collect no keys.
bool listed_key(Role role, const std::string& key) {
  switch (role) {
    case Role::Top:
      return key == "format" || key == "streams";
    case Role::Format:
      return key == "duration" || key == "start_time" || key == "format_name" || key == "tags";
    case Role::Stream:
      return key == "codec_type" || key == "codec_name" || key == "width" || key == "height" || key == "tags" ||
             key == "side_data_list" || key == "r_frame_rate" || key == "avg_frame_rate" || key == "start_time" ||
             key == "duration";
    default:
      return false;
  }
}

// Example: {"format":{"duration":"1","duration":"2"}} sets `repeated` and gives none, where the
// plain reader would keep "2".
std::optional<Json> parse_strict(const std::string& bytes) {
  // A byte-order mark is not white space around the value.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::vector<Scope> scopes;
  bool repeated = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Role role = Role::Ignored;
        const bool object = event == Json::parse_event_t::object_start;
        // The outermost container is the top record only when it is an object; a top-level array
        // is ignored here and refused later by read_probe_json.
        if (scopes.empty()) {
          role = object ? Role::Top : Role::Ignored;
        } else {
          const Scope& parent = scopes.back();
          // The key event comes just before its value's start event, so the parent's last key
          // tells which record a new container is; anything else nested, such as tags, is Ignored.
          if (parent.role == Role::Top && object && parent.last_key == "format") role = Role::Format;
          if (parent.role == Role::Top && !object && parent.last_key == "streams") role = Role::Streams;
          if (parent.role == Role::Streams && object) role = Role::Stream;
        }
        scopes.push_back(Scope{role, {}, {}});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // Each start pushes exactly one scope, so each end pops the one its container opened.
        if (!scopes.empty()) scopes.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!scopes.empty() && parsed.is_string()) {
          Scope& scope = scopes.back();
          scope.last_key = parsed.get<std::string>();
          // insert() reports false when the key was already in this object, which marks the
          // document as repeated.
          if (listed_key(scope.role, scope.last_key) && !scope.keys.insert(scope.last_key).second) repeated = true;
        }
        break;
      default:
        break;
    }
    // Returning true keeps every value in the result; the callback only watches.
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  Json document = Json::parse(bytes, callback, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated) return std::nullopt;
  return document;
}

// A member that is missing or null gives none; a string gives its text;
// anything else makes the document unreadable.
bool read_text(const Json& object, const char* key, std::optional<std::string>& out) {
  // Returns false only for a wrong type; a missing or null member leaves `out` untouched.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The same for a member that must be a number.
bool read_number(const Json& object, const char* key, std::optional<double>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Integers and floats both pass and are read as double.
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// A `tags` object: every value a string. Sets `found` when it has `key`.
bool read_tags(const Json& object, std::string_view key, bool& found, std::optional<std::string>* value = nullptr) {
  auto tags = object.find("tags");
  if (tags == object.end() || tags->is_null()) return true;
  if (!tags->is_object()) return false;
  // Every tag is checked to be a string, even after the wanted one is found, so one non-string tag
  // rejects the record.
  for (const auto& [name, text] : tags->items()) {
    if (!text.is_string()) return false;
    if (name != key) continue;
    found = true;
    if (value) *value = text.get<std::string>();
  }
  return true;
}

// Each side-data item must be an object whose "rotation" is a number, absent or null; the first
// item that gives one sets the turn.
bool read_side_data(const Json& stream, std::optional<double>& rotation) {
  auto list = stream.find("side_data_list");
  if (list == stream.end() || list->is_null()) return true;
  if (!list->is_array()) return false;
  for (const auto& item : *list) {
    if (!item.is_object()) return false;
    std::optional<double> turn;
    if (!read_number(item, "rotation", turn)) return false;
    // Later rotations never replace the first.
    if (turn && !rotation) rotation = turn;
  }
  return true;
}

bool read_stream(const Json& item, FFProbeStream& stream) {
  // Short-circuits at the first failing reader; an item that is not an object fails at once.
  return item.is_object() && read_text(item, "codec_type", stream.codec_type) &&
         read_text(item, "codec_name", stream.codec_name) && read_number(item, "width", stream.width) &&
         read_number(item, "height", stream.height) && read_text(item, "r_frame_rate", stream.base_rate) &&
         read_text(item, "avg_frame_rate", stream.average_rate) && read_text(item, "start_time", stream.start_time) &&
         read_text(item, "duration", stream.duration) && read_tags(item, "timecode", stream.timecode_tag) &&
         read_side_data(item, stream.rotation);
}

// Gives none for unparsable JSON, a non-object top, or any mistyped member; records the listing
// lacks stay none.
std::optional<FFProbeJson> read_probe_json(const std::string& bytes) {
  const auto document = parse_strict(bytes);
  if (!document || !document->is_object()) return std::nullopt;
  FFProbeJson result;
  if (auto it = document->find("format"); it != document->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    FFProbeFormat format;
    if (!read_text(*it, "duration", format.duration) || !read_text(*it, "start_time", format.start_time) ||
        !read_text(*it, "format_name", format.format_name)) {
      return std::nullopt;
    }
    bool has_creation_tag = false;
    if (!read_tags(*it, "creation_time", has_creation_tag, &format.creation_time_tag) ||
        !read_tags(*it, "timecode", format.timecode_tag)) {
      return std::nullopt;
    }
    result.format = std::move(format);
  }
  if (auto it = document->find("streams"); it != document->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<FFProbeStream> streams;
    for (const auto& item : *it) {
      FFProbeStream stream;
      if (!read_stream(item, stream)) return std::nullopt;
      streams.push_back(std::move(stream));
    }
    result.streams = std::move(streams);
  }
  return result;
}

// Trims the text and reads a decimal; unreadable or infinite values give none, e.g. " 1.5 " gives
// 1.5.
std::optional<double> read_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto value = read_decimal_number(trim_unicode(*text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// A missing or unreadable duration gives 0.0, the value VideoProbe keeps for unknown.
double read_duration(const std::optional<FFProbeFormat>& format) {
  if (!format || !format->duration) return 0.0;
  return read_decimal_number(trim_unicode(*format->duration)).value_or(0.0);
}

// A raw MPEG video stream has no timestamps to measure: its demuxer guesses
// the length from the bit rate (0.04 s for a 3.2 s file). A program stream
// is measured by its timestamps, and gives none when it carries none.
bool length_unsure(const std::optional<FFProbeFormat>& format, double duration_s) {
  // Example: "mpegvideo" is always unsure; "mpeg" is unsure at 0.0 (or NaN, which fails the >
  // test) but not at 12.5.
  if (!format || !format->format_name) return false;
  const std::string& name = *format->format_name;
  return name == "mpegvideo" || (name == "mpeg" && !(duration_s > 0.0));
}

// Where the sound stops, on the timeline a seek counts on (from the file's
// first timestamp).
std::optional<double> sound_end(const std::optional<FFProbeFormat>& format, const FFProbeStream& audio) {
  // Example: audio start 1.2, duration 10, format start 1.0 gives 10.2; a missing or non-positive
  // length gives none.
  const auto start = read_time(audio.start_time);
  const auto length = read_time(audio.duration);
  if (!start || !length || *length <= 0.0) return std::nullopt;
  // A missing or unreadable file start counts as 0.
  const double origin = format ? read_time(format->start_time).value_or(0.0) : 0.0;
  // A stream that begins before the file's first timestamp and ends there or earlier gives 0,
  // never a negative time.
  return std::max(*start + *length - origin, 0.0);
}

// MP4/MOV and Matroska count a file's duration from zero, so a first frame
// that comes late (an empty edit, an offset written in) is part of it; the
// other demuxers measure from the first frame.
double read_late_start(const std::optional<FFProbeFormat>& format, double duration_s) {
  // Example: start 0.5 in a 10 s file gives 0.5; a start of 12, of 0 or below, or for any other
  // format name gives 0.
  if (!format || !format->start_time || !format->format_name) return 0.0;
  const std::string& name = *format->format_name;
  if (!name.starts_with("mov,") && !name.starts_with("matroska")) return 0.0;
  const double start = read_decimal_number(trim_unicode(*format->start_time)).value_or(0.0);
  return std::isfinite(start) && start > 0.0 && start < duration_s ? start : 0.0;
}

std::optional<Instant> creation_tag(const std::optional<FFProbeFormat>& format) {
  // The tag text is read as an RFC 3339 time; no tag gives none.
  if (!format || !format->creation_time_tag) return std::nullopt;
  return parse_rfc3339(*format->creation_time_tag);
}

std::expected<LocalDateTime, std::string> creation_time(const std::filesystem::path& path,
                                                        const std::optional<Instant>& tag) {
  // The container's tag wins; otherwise the file system's times stand in, and when the file cannot
  // be stat'ed the probe fails with the no-creation-time text.
  if (tag) return to_local(*tag);
  auto meta = file_metadata(path);
  if (!meta) return std::unexpected(std::string(NO_CREATION_TIME_TEXT));
  return file_recording_time(*meta);
}

// A size or a turn as ffprobe lists it: a whole number in range, else none.
int whole(const std::optional<double>& value) {
  // Example: 1920.0 gives 1920, -90.4 gives -90, 2e6 and NaN give 0; the 1e6 bound keeps lround
  // within int.
  if (!value || !std::isfinite(*value) || std::abs(*value) > 1e6) return 0;
  return static_cast<int>(std::lround(*value));
}

void read_video_stream(const FFProbeStream& stream, VideoProbe& probe) {
  probe.width = whole(stream.width);
  probe.height = whole(stream.height);
  // Quarter turns, either way round, as 0, 90, 180 or 270.
  const int turn = whole(stream.rotation) % 360;
  // C++ % keeps the dividend's sign: -90 gives -90, folded to 270; 450 gives 90.
  probe.rotation_deg = turn < 0 ? turn + 360 : turn;
  // A missing rate text parses as "" and so stays unknown, 0/0.
  probe.rates.base = parse_frame_rate(stream.base_rate.value_or(""));
  probe.rates.average = parse_frame_rate(stream.average_rate.value_or(""));
}

// Only 1 to 12 ASCII digits: no sign or space, and at most 999,999,999,999, so the sum cannot
// overflow.
std::optional<long long> whole_digits(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Example: "30000/1001" gives 30000/1001; "25", "1/-2" and "30000/1001/2" give 0/0, the last
// because the denominator text holds a slash; "0/0" parses but known() is false.
FrameRate parse_frame_rate(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  const auto num = whole_digits(text.substr(0, slash));
  const auto den = whole_digits(text.substr(slash + 1));
  if (!num || !den) return {};
  return FrameRate{*num, *den};
}

std::expected<void, std::string> require_video_stream(const VideoProbe& probe, const std::filesystem::path& path) {
  // Only a listing that named streams, none of them video, sets the flag; a file with no listing
  // passes.
  if (!probe.no_video_stream) return {};
  return std::unexpected("No video stream in " + utf8_lossy(file_name_of(path)));
}

std::expected<LocalDateTime, std::string> file_recording_time(const FileMetadata& meta) {
  // Where the file system keeps no birth time, the last write stands for it.
  const FileTime& time = meta.created ? *meta.created : meta.modified;
  // Negative seconds, before 1970, are refused; the nanoseconds are dropped.
  if (time.seconds < 0) return std::unexpected(std::string(NO_CREATION_TIME_TEXT));
  return to_local(Instant{time.seconds, 0});
}

std::vector<std::string> probe_args(const std::string& path) {
  // Asks for exactly the members the readers above take, so a document with only these stays
  // small.
  return json_probe_args(
      "format=duration,start_time,format_name:format_tags=creation_time,timecode:"
      "stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,start_time,duration:"
      "stream_tags=timecode:stream_side_data=rotation",
      path);
}

std::expected<VideoProbe, std::string> probe_video(App& app, const std::filesystem::path& path) {
  auto command = tool_command(app, "ffprobe");
  if (!command) return std::unexpected(command.error());
  // A path that is not valid UTF-8 is refused before ffprobe is started.
  if (!is_valid_utf8(path.native())) return std::unexpected(std::string("Invalid input path"));
  add_args(*command, probe_args(path.native()));
  auto output = run_to_completion(*command);
  if (!output) return std::unexpected(output.error());
  // A non-zero exit fails with ffprobe's standard error; a zero exit with unreadable JSON still
  // goes on.
  if (output->exit_code != 0) return std::unexpected("ffprobe failed: " + utf8_lossy(output->stderr_bytes));

  // An unreadable document falls back to an empty record, so every field keeps its default.
  const FFProbeJson document = read_probe_json(output->stdout_bytes).value_or(FFProbeJson{});
  VideoProbe probe;
  probe.duration_s = read_duration(document.format);
  // Needs the duration first, since a start at or past it counts as none.
  probe.late_start_s = read_late_start(document.format, probe.duration_s);
  probe.length_unsure = length_unsure(document.format, probe.duration_s);
  probe.creation_tag = creation_tag(document.format);
  // Runs after the format fields are read; a failure here fails the whole probe.
  auto created = creation_time(path, probe.creation_tag);
  if (!created) return std::unexpected(created.error());
  probe.creation_time = *created;
  // Set when the format or any stream carries a timecode tag.
  probe.has_timecode = document.format && document.format->timecode_tag;
  if (document.streams) {
    bool video_seen = false;
    for (const auto& stream : *document.streams) {
      probe.has_timecode = probe.has_timecode || stream.timecode_tag;
      // Geometry comes from the first video-typed stream even when it has no codec name.
      if (stream.codec_type == "video" && !video_seen) {
        video_seen = true;
        read_video_stream(stream, probe);
      }
      if (!stream.codec_type || !stream.codec_name) continue;
      // Codecs need both type and name, so a later video stream may give the codec when the first
      // lacks a name.
      if (*stream.codec_type == "video" && !probe.video_codec) probe.video_codec = stream.codec_name;
      if (*stream.codec_type == "audio" && !probe.audio_codec) {
        probe.audio_codec = stream.codec_name;
        // The sound end comes from the same audio stream that gave the audio codec.
        probe.sound_end_s = sound_end(document.format, stream);
      }
    }
    // An empty streams array, or none at all, never sets the flag.
    probe.no_video_stream = !document.streams->empty() && !video_seen;
  }
  return probe;
}

}  // namespace torvel
