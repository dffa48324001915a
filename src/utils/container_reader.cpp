#include "utils/container_reader.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include "platform/core/text.h"
#include "utils/tool_paths.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace torvel {

namespace {

#define TORVEL_STRINGIFY_(x) #x
#define TORVEL_STRINGIFY(x) TORVEL_STRINGIFY_(x)

// The library is opened on first use, not linked: loading it and the
// hundred-odd libraries behind it would otherwise add a good part of a tool
// start to every launch of the program, checked outputs or not.
struct AvFormat {
  std::string load_error;  // empty once loaded
  decltype(&avformat_open_input) open_input = nullptr;
  decltype(&avformat_find_stream_info) find_stream_info = nullptr;
  decltype(&avformat_close_input) close_input = nullptr;
  decltype(&av_dict_set) dict_set = nullptr;
  decltype(&av_dict_free) dict_free = nullptr;
  decltype(&av_strerror) strerror = nullptr;
  decltype(&av_log_format_line2) format_line = nullptr;
};

// Keeps the library's messages of one reading, on this thread only: the
// library calls its log callback on the thread that called it.
class LogCapture {
 public:
  explicit LogCapture(const AvFormat& lib) : lib_(lib) { current() = this; }
  ~LogCapture() { current() = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string& text() { return text_; }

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
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && error.empty()) error = std::string("libavformat lacks ") + name;
  return out != nullptr;
}

AvFormat load() {
  AvFormat lib;
  const char* soname = "libavformat.so." TORVEL_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    lib.load_error = why != nullptr ? why : soname;
    return lib;
  }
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
  if (error.empty()) set_callback(&LogCapture::callback);
  return lib;
}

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

}  // namespace

std::expected<ContainerListing, std::string> read_container(const std::filesystem::path& file) {
  const AvFormat& lib = avformat();
  if (!lib.load_error.empty()) return std::unexpected(lib.load_error);
  const std::string url = media_path_arg(file);
  LogCapture log(lib);
  const auto failed = [&](int code) {
    char reason[256] = "unknown error";
    lib.strerror(code, reason, sizeof reason);
    log.text() += url + ": " + reason + "\n";
    return std::unexpected(std::string(trim_unicode(utf8_lossy(log.text()))));
  };

  AVDictionary* options = nullptr;
  lib.dict_set(&options, "format_whitelist", INPUT_FORMAT_WHITELIST, 0);
  lib.dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  AVFormatContext* context = nullptr;
  const int opened = lib.open_input(&context, url.c_str(), nullptr, &options);
  lib.dict_free(&options);
  if (opened < 0) return failed(opened);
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
    listing.duration_s = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
  return listing;
}

}  // namespace torvel
