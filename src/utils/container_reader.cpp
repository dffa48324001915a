/*
 * Reads a media file's container in this process through FFmpeg libraries that are opened with
 * dlopen on first use. It can also decode the first picture of the first video stream to tell
 * whether a stream copy starts cleanly. avformat() loads the libraries and binds their functions
 * once per process. read_container opens the file through a demuxer whitelist, lists the stream
 * types and the duration, then hands the first video stream that is not cover art to
 * first_picture_fault. A LogCapture kept for the rest of the call gathers the library's error
 * lines on that thread, and those lines become the text of any failure.
 */
#include "utils/container_reader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

#include "platform/core/text.h"
#include "utils/tool_paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace torvel {

namespace {

// Two levels, so the version macro expands to its value before # turns it into text.
#define TORVEL_STRINGIFY_(x) #x
#define TORVEL_STRINGIFY(x) TORVEL_STRINGIFY_(x)

// The library is opened on first use, not linked: loading it and the
// hundred-odd libraries behind it would otherwise add a good part of a tool
// start to every launch of the program, checked outputs or not.
struct AvFormat {
  // When this is set, some or all of the function pointers below are null, so no reading may use
  // them.
  std::string load_error;  // empty once loaded
  decltype(&avformat_open_input) open_input = nullptr;
  decltype(&avformat_find_stream_info) find_stream_info = nullptr;
  decltype(&avformat_close_input) close_input = nullptr;
  decltype(&av_dict_set) dict_set = nullptr;
  decltype(&av_dict_free) dict_free = nullptr;
  decltype(&av_strerror) strerror = nullptr;
  decltype(&av_log_format_line2) format_line = nullptr;
  // The decoding of a stream copy's first picture.
  decltype(&av_read_frame) read_frame = nullptr;
  decltype(&avcodec_find_decoder) find_decoder = nullptr;
  decltype(&avcodec_alloc_context3) alloc_decoder = nullptr;
  decltype(&avcodec_free_context) free_decoder = nullptr;
  decltype(&avcodec_parameters_to_context) parameters_to_decoder = nullptr;
  decltype(&avcodec_open2) open_decoder = nullptr;
  decltype(&avcodec_send_packet) send_packet = nullptr;
  decltype(&avcodec_receive_frame) receive_frame = nullptr;
  decltype(&av_packet_alloc) packet_alloc = nullptr;
  decltype(&av_packet_free) packet_free = nullptr;
  decltype(&av_packet_unref) packet_unref = nullptr;
  decltype(&av_frame_alloc) frame_alloc = nullptr;
  decltype(&av_frame_free) frame_free = nullptr;
};

// Keeps the library's messages of one reading, on this thread only: the
// library calls its log callback on the thread that called it.
class LogCapture {
 public:
  // Becomes the thread's current capture; the destructor clears it, so messages logged outside a
  // reading are dropped.
  explicit LogCapture(const AvFormat& lib) : lib_(lib) { current() = this; }
  ~LogCapture() { current() = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string& text() { return text_; }

  // Installed as the library-wide log callback, so it runs for every message on any thread; only a
  // thread with a current capture keeps its lines. The level is masked to its low byte before
  // comparing.
  static void callback(void* context, int level, const char* format, va_list args) {
    LogCapture* capture = current();
    // What ffprobe -v error prints: errors and worse.
    if (capture == nullptr || (level & 0xff) > AV_LOG_ERROR) return;
    char line[1024];
    int print_prefix = 1;
    capture->lib_.format_line(context, level, format, args, line, sizeof line, &print_prefix);
    capture->text_.append(line);
  }

 private:
  static LogCapture*& current() {
    thread_local LogCapture* capture = nullptr;
    return capture;
  }

  const AvFormat& lib_;
  std::string text_;
};

template <typename F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
  // Only the first missing symbol is recorded, so binding goes on and the error names the earliest
  // gap.
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && error.empty()) error = std::string("libavformat lacks ") + name;
  return out != nullptr;
}

void* open_library(const char* soname, std::string& error) {
  // RTLD_LOCAL keeps the symbols out of the global namespace, and every lookup goes through the
  // handle. As with bind, only the first failure is recorded.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr && error.empty()) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : soname;
  }
  return handle;
}

AvFormat load() {
  AvFormat lib;
  // The major version comes from the headers this was built against, so only a library of that
  // major version is opened.
  void* handle = open_library("libavformat.so." TORVEL_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), lib.load_error);
  // Loaded with libavformat already; these only find them.
  void* codec = open_library("libavcodec.so." TORVEL_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), lib.load_error);
  void* util = open_library("libavutil.so." TORVEL_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), lib.load_error);
  // Every pointer stays null and load_error says why.
  if (handle == nullptr || codec == nullptr || util == nullptr) return lib;
  decltype(&av_log_set_callback) set_callback = nullptr;
  std::string& error = lib.load_error;
  bind(handle, "avformat_open_input", lib.open_input, error);
  bind(handle, "avformat_find_stream_info", lib.find_stream_info, error);
  bind(handle, "avformat_close_input", lib.close_input, error);
  bind(handle, "av_dict_set", lib.dict_set, error);
  bind(handle, "av_dict_free", lib.dict_free, error);
  bind(handle, "av_strerror", lib.strerror, error);
  bind(handle, "av_log_format_line2", lib.format_line, error);
  bind(handle, "av_log_set_callback", set_callback, error);
  bind(handle, "av_read_frame", lib.read_frame, error);
  bind(codec, "avcodec_find_decoder", lib.find_decoder, error);
  bind(codec, "avcodec_alloc_context3", lib.alloc_decoder, error);
  bind(codec, "avcodec_free_context", lib.free_decoder, error);
  bind(codec, "avcodec_parameters_to_context", lib.parameters_to_decoder, error);
  bind(codec, "avcodec_open2", lib.open_decoder, error);
  bind(codec, "avcodec_send_packet", lib.send_packet, error);
  bind(codec, "avcodec_receive_frame", lib.receive_frame, error);
  bind(codec, "av_packet_alloc", lib.packet_alloc, error);
  bind(codec, "av_packet_free", lib.packet_free, error);
  bind(codec, "av_packet_unref", lib.packet_unref, error);
  bind(util, "av_frame_alloc", lib.frame_alloc, error);
  bind(util, "av_frame_free", lib.frame_free, error);
  // The callback is installed only when every symbol is bound, because it calls format_line.
  if (error.empty()) set_callback(&LogCapture::callback);
  return lib;
}

// std::call_once runs load at most once, even with concurrent callers. A failed load is kept, so
// later calls return the same error without trying again.
const AvFormat& avformat() {
  static std::once_flag once;
  static AvFormat lib;
  std::call_once(once, [] { lib = load(); });
  return lib;
}

std::string media_type_name(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_DATA:
      return "data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "unknown";
  }
}

// How far into a stream the first picture is looked for.
constexpr double FIRST_PICTURE_REACH_S = 1.0;

// Holds the decoder, packet and frame of one first-picture search. The destructor hands each one
// to its free function on every return, the early ones included.
struct Decoding {
  const AvFormat& lib;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  explicit Decoding(const AvFormat& l) : lib(l) {}
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
  ~Decoding() {
    lib.frame_free(&frame);
    lib.packet_free(&packet);
    lib.free_decoder(&decoder);
  }
};

// Feeds the stream's packets from its first one (those an edit list hides
// included: the picture shown first is decoded from them) until a picture
// comes out. Nothing when it decodes without a complaint; `skipped_s` is
// how much of the picture before it the decoder could not show (a decoder
// drops the frames that refer to frames the file lacks, silently).
std::optional<std::string> first_picture_fault(const AvFormat& lib, AVFormatContext* context, int index,
                                               LogCapture& log, std::optional<double>& skipped_s) {
  AVStream* stream = context->streams[index];
  const AVCodec* codec = lib.find_decoder(stream->codecpar->codec_id);
  // What has no decoder here cannot be judged here.
  if (codec == nullptr) return std::nullopt;
  Decoding run(lib);
  run.decoder = lib.alloc_decoder(codec);
  run.packet = lib.packet_alloc();
  run.frame = lib.frame_alloc();
  // An allocation that fails or a decoder that does not open gives no verdict rather than a fault.
  if (run.decoder == nullptr || run.packet == nullptr || run.frame == nullptr) return std::nullopt;
  if (lib.parameters_to_decoder(run.decoder, stream->codecpar) < 0) return std::nullopt;
  run.decoder->thread_count = 1;
  if (lib.open_decoder(run.decoder, codec, nullptr) < 0) return std::nullopt;
  // Text logged before this point comes from opening the file; only what the decoder adds after it
  // counts against the picture.
  const std::size_t quiet = log.text().size();
  const double tick = av_q2d(stream->time_base);
  std::optional<double> first_s;
  std::optional<double> earliest_shown_s;
  bool got = false;
  bool flushed = false;
  // Each round feeds at most one packet of this stream, then asks for a frame. When the file ends
  // or the reach is passed, a null packet flushes the decoder and one last frame is asked for.
  while (!got && !flushed) {
    bool fed = false;
    while (!fed && lib.read_frame(context, run.packet) >= 0) {
      // Packets of other streams are dropped, but read_frame has already moved past them.
      if (run.packet->stream_index != index) {
        lib.packet_unref(run.packet);
        continue;
      }
      // Packets are placed by decoding time, and pts stands in when there is no dts. A packet with
      // neither is still fed but does not count toward the reach.
      const int64_t at = run.packet->dts != AV_NOPTS_VALUE ? run.packet->dts : run.packet->pts;
      if (at != AV_NOPTS_VALUE) {
        if (!first_s) first_s = static_cast<double>(at) * tick;
        // Example: with the first dts at 5.0 s, a packet at 6.2 s ends the feeding, and the
        // decoder is flushed.
        if (static_cast<double>(at) * tick > *first_s + FIRST_PICTURE_REACH_S) {
          lib.packet_unref(run.packet);
          break;
        }
      }
      if (run.packet->pts != AV_NOPTS_VALUE) {
        const double shown = static_cast<double>(run.packet->pts) * tick;
        earliest_shown_s = std::min(shown, earliest_shown_s.value_or(shown));
      }
      // Cleared so the decoder also decodes the packets that an edit list hides.
      run.packet->flags &= ~AV_PKT_FLAG_DISCARD;
      lib.send_packet(run.decoder, run.packet);
      lib.packet_unref(run.packet);
      fed = true;
    }
    if (!fed) {
      lib.send_packet(run.decoder, nullptr);
      flushed = true;
    }
    got = lib.receive_frame(run.decoder, run.frame) >= 0;
  }
  // A new error line wins over every other verdict, and it is cut from the shared log.
  if (log.text().size() > quiet) {
    std::string said(trim_unicode(utf8_lossy(log.text().substr(quiet))));
    log.text().resize(quiet);
    return "its first picture does not decode (" + said + ")";
  }
  // Neither the first second of packets nor the flush gave a frame.
  if (!got) return "no picture decodes in its first second";
  if (run.frame->best_effort_timestamp != AV_NOPTS_VALUE && earliest_shown_s) {
    // Example: earliest pts 10.0 s and first decoded frame at 10.4 s give 0.4 s that could not be
    // shown; the result never goes below 0.
    skipped_s = std::max(static_cast<double>(run.frame->best_effort_timestamp) * tick - *earliest_shown_s, 0.0);
  }
  // A frame flagged as damaged counts even when nothing was logged.
  if (run.frame->decode_error_flags != 0 || (run.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    return "its first picture is damaged";
  }
  return std::nullopt;
}

}  // namespace

std::expected<ContainerListing, std::string> read_container(const std::filesystem::path& file,
                                                            bool decode_first_picture) {
  const AvFormat& lib = avformat();
  // A failed load is the error of every reading.
  if (!lib.load_error.empty()) return std::unexpected(lib.load_error);
  const std::string url = media_path_arg(file);
  LogCapture log(lib);
  // Appends the url and the text for the code to whatever the library logged, then returns the
  // whole capture, trimmed.
  const auto failed = [&](int code) {
    char reason[256] = "unknown error";
    lib.strerror(code, reason, sizeof reason);
    log.text() += url + ": " + reason + "\n";
    return std::unexpected(std::string(trim_unicode(utf8_lossy(log.text()))));
  };

  AVDictionary* options = nullptr;
  // Only the whitelisted demuxers may open the file, whatever its name or its content suggests.
  lib.dict_set(&options, "format_whitelist", INPUT_FORMAT_WHITELIST, 0);
  lib.dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  AVFormatContext* context = nullptr;
  const int opened = lib.open_input(&context, url.c_str(), nullptr, &options);
  // Freed on both outcomes, together with any options that open_input did not use.
  lib.dict_free(&options);
  if (opened < 0) return failed(opened);
  // Closes the context on every return from here on, including the one after find_stream_info
  // fails.
  struct Closer {
    const AvFormat& lib;
    AVFormatContext** context;
    ~Closer() { lib.close_input(context); }
  } closer{lib, &context};

  if (const int found = lib.find_stream_info(context, nullptr); found < 0) return failed(found);
  ContainerListing listing;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    listing.stream_types.push_back(media_type_name(context->streams[i]->codecpar->codec_type));
  }
  if (context->duration != AV_NOPTS_VALUE) {
    // AV_TIME_BASE units to seconds: 12,500,000 gives 12.5 s.
    listing.duration_s = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
  if (!decode_first_picture) return listing;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // A cover picture is carried as a video stream with an attached picture; it is skipped in
    // favour of the next video stream.
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    if (stream->start_time != AV_NOPTS_VALUE) {
      // Example: start_time 90,000 in a time base of 1/90,000 gives 1.0 s.
      listing.picture_start_s = static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
    }
    // Only the first qualifying stream is judged. The shared log is passed in so that the
    // decoder's complaints can be told apart from those of opening the file.
    listing.picture_fault = first_picture_fault(lib, context, static_cast<int>(i), log, listing.undecoded_s);
    break;
  }
  return listing;
}

}  // namespace torvel
