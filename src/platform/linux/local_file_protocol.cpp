#include "platform/core/local_file_protocol.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "platform/core/decimal_digits.h"
#include "platform/core/embedded_assets.h"
#include "platform/linux/gerror_text.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/unique_fd.h"

namespace torvel {

namespace {

// Responses to an open-ended range are cut to this; players ask again.
constexpr std::uint64_t max_range_bytes = 8 * 1024 * 1024;
// How much of a file is read at a time for a response.
constexpr std::size_t chunk_bytes = 256 * 1024;
// Connections the kernel queues before we accept them: a player opens many
// at once, and the default of 10 dropped most of a burst.
constexpr int listen_backlog = 4096;

std::string random_token() {
  unsigned char bytes[24];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

bool same_text_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string media_type(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".mp4") return "video/mp4";
  if (extension == ".mov") return "video/quicktime";
  if (extension == ".webm") return "video/webm";
  if (extension == ".mkv") return "video/x-matroska";
  return content_type_for(file.string());
}

// A response body read from its file one chunk at a time, as the client
// takes it: however large the file, one chunk per response is in memory.
struct StreamedBody {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

void write_next_chunk(SoupServerMessage* message, gpointer data) {
  auto* stream = static_cast<StreamedBody*>(data);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (stream->remaining == 0) return soup_message_body_complete(body);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stream->remaining, chunk_bytes));
  GlibPtr<char, g_free> chunk(static_cast<char*>(g_malloc(want)));
  ssize_t n = -1;
  do {
    n = ::pread(stream->fd.get(), chunk.get(), want, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The file shrank or cannot be read: the body ends short, and the
    // client sees the response cut off rather than wrong bytes.
    stream->remaining = 0;
    return soup_message_body_complete(body);
  }
  stream->offset += static_cast<std::uint64_t>(n);
  stream->remaining -= static_cast<std::uint64_t>(n);
  soup_message_body_append(body, SOUP_MEMORY_TAKE, chunk.release(), static_cast<gsize>(n));
}

}  // namespace

std::expected<std::optional<ByteRange>, std::string> parse_range_header(std::string_view header, std::uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  // A unit we do not know is ignored, as HTTP asks.
  if (!header.starts_with(prefix)) return std::optional<ByteRange>{};
  std::string_view ranges = header.substr(prefix.size());
  // Several ranges would need a multipart answer; the whole file serves too.
  if (ranges.find(',') != std::string_view::npos) return std::optional<ByteRange>{};
  const std::string unsatisfiable = "unsatisfiable range";
  const std::string unreadable = "unreadable range";
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::unexpected(unreadable);
  const auto first_text = ranges.substr(0, dash);
  const auto last_text = ranges.substr(dash + 1);
  ByteRange range;
  if (first_text.empty()) {  // the last N bytes
    auto suffix = read_decimal_digits(last_text);
    if (!suffix) return std::unexpected(unreadable);
    if (*suffix == 0 || size == 0) return std::unexpected(unsatisfiable);
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return range;
  }
  // A number beyond 64 bits is no position in any file.
  auto first = read_decimal_digits(first_text);
  if (!first) return std::unexpected(unreadable);
  if (*first >= size) return std::unexpected(unsatisfiable);
  range.first = *first;
  if (last_text.empty()) {
    range.last = std::min(size - 1, *first + std::min(max_range_bytes, size - *first) - 1);
  } else {
    auto last = read_decimal_digits(last_text);
    if (!last || *last < *first) return std::unexpected(unreadable);
    range.last = std::min(*last, size - 1);
  }
  return range;
}

std::optional<std::string> decode_request_path(std::string_view encoded) {
  const std::string text(encoded);
  const GlibPtr<gchar, g_free> decoded(g_uri_unescape_string(text.c_str(), nullptr));
  if (decoded == nullptr) return std::nullopt;
  return std::string(decoded.get());
}

std::optional<std::filesystem::path> resolve_served_file(const std::filesystem::path& root,
                                                         const std::filesystem::path& requested) {
  std::error_code error;
  const auto real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  const auto real_file = std::filesystem::canonical(requested, error);
  if (error || !std::filesystem::is_regular_file(real_file, error)) return std::nullopt;
  auto file_it = real_file.begin();
  for (auto root_it = real_root.begin(); root_it != real_root.end(); ++root_it, ++file_it) {
    if (file_it == real_file.end() || *file_it != *root_it) return std::nullopt;
  }
  return real_file;
}

struct LocalFileProtocol::Impl {
  std::filesystem::path root;
  std::string token;
  guint port = 0;
  std::chrono::seconds idle_limit{};
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  void serve(SoupServerMessage* message) const;
};

namespace {

void refuse(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

void handle_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  static_cast<const LocalFileProtocol::Impl*>(data)->serve(message);
}

// A connection waiting for a request has a timer, kept on its socket, that
// closes the socket. libsoup itself keeps the socket of a kept-alive
// connection whose client has gone, for as long as the server runs; and a
// client that never asks would hold one for good. A response being written
// has no timer, so a player that pauses reading is not cut off.
constexpr const char* idle_timer_key = "torvel-idle-timer";

gboolean close_idle_connection(gpointer socket) {
  // libsoup's later reads of it then fail, and it lets the connection go.
  g_socket_close(static_cast<GSocket*>(socket), nullptr);
  return G_SOURCE_REMOVE;
}

void drop_idle_timer(gpointer timer) {
  g_source_destroy(static_cast<GSource*>(timer));
  g_source_unref(static_cast<GSource*>(timer));
}

void start_idle_timer(SoupServer*, SoupServerMessage* message, gpointer data) {
  GSocket* socket = soup_server_message_get_socket(message);
  if (socket == nullptr) return;
  const auto* state = static_cast<const LocalFileProtocol::Impl*>(data);
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(state->idle_limit).count()));
  // The socket outlives its timer: its data holds the timer, and a new
  // timer or the socket's end destroys the old one.
  g_source_set_callback(timer, close_idle_connection, socket, nullptr);
  g_source_attach(timer, state->context);
  g_object_set_data_full(G_OBJECT(socket), idle_timer_key, timer, drop_idle_timer);
}

void stop_idle_timer(SoupServer*, SoupServerMessage* message, gpointer) {
  GSocket* socket = soup_server_message_get_socket(message);
  if (socket != nullptr) g_object_set_data(G_OBJECT(socket), idle_timer_key, nullptr);
}

}  // namespace

void LocalFileProtocol::Impl::serve(SoupServerMessage* message) const {
  const std::string method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
  // The server leaves the path as sent (raw paths): "/<token>/<file path>",
  // percent-encoded.
  const std::string path = g_uri_get_path(soup_server_message_get_uri(message));
  const auto second_slash = path.find('/', 1);
  if (path.empty() || second_slash == std::string::npos ||
      !same_text_constant_time(std::string_view(path).substr(1, second_slash - 1), token)) {
    return refuse(message, SOUP_STATUS_FORBIDDEN);
  }
  const auto decoded = decode_request_path(std::string_view(path).substr(second_slash));
  if (!decoded) return refuse(message, SOUP_STATUS_BAD_REQUEST);
  const std::filesystem::path requested(*decoded);
  const auto file = resolve_served_file(root, requested);
  if (!file) return refuse(message, SOUP_STATUS_FORBIDDEN);

  auto stream = std::make_unique<StreamedBody>();
  stream->fd = UniqueFd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!stream->fd || ::fstat(stream->fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return refuse(message, SOUP_STATUS_NOT_FOUND);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");

  std::optional<ByteRange> range;
  if (const char* header = soup_message_headers_get_one(request_headers, "Range"); header != nullptr) {
    auto parsed = parse_range_header(header, size);
    if (!parsed) {
      soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    range = *parsed;
    // A range we answer with the whole file is not for the library to cut.
    if (!range) soup_message_headers_remove(request_headers, "Range");
  }
  const std::uint64_t first = range ? range->first : 0;
  const std::uint64_t count = range ? range->last - range->first + 1 : size;
  if (range) {
    soup_message_headers_replace(
        headers, "Content-Range",
        ("bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" + std::to_string(size))
            .c_str());
  }
  soup_server_message_set_status(message, range ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
  const std::string type = media_type(*file);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(count));
  if (method == "HEAD") return;
  stream->offset = first;
  stream->remaining = count;
  soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
  auto* body = stream.release();
  g_object_set_data_full(G_OBJECT(message), "torvel-streamed-body", body,
                         [](gpointer data) { delete static_cast<StreamedBody*>(data); });
  g_signal_connect(message, "wrote-headers", G_CALLBACK(write_next_chunk), body);
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(write_next_chunk), body);
}

namespace {

// A port of the loopback address that the system picks.
std::expected<void, std::string> listen_on_loopback(SoupServer* server) {
  GError* error = nullptr;
  const GlibPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const GlibPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
  // Our own socket, for a listen backlog of our choosing.
  const GlibPtr<GSocket> socket(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  bool listening = socket != nullptr;
  if (listening) {
    g_socket_set_listen_backlog(socket.get(), listen_backlog);
    listening = g_socket_bind(socket.get(), address.get(), TRUE, &error) && g_socket_listen(socket.get(), &error) &&
                soup_server_listen_socket(server, socket.get(), static_cast<SoupServerListenOptions>(0), &error);
  }
  if (!listening) {
    return std::unexpected("cannot listen on the loopback address: " + take_error_text(error, "unknown error"));
  }
  g_clear_error(&error);
  return {};
}

}  // namespace

LocalFileProtocol::LocalFileProtocol(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<LocalFileProtocol>, std::string> LocalFileProtocol::start(
    std::filesystem::path root, std::chrono::seconds idle_limit) {
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(root);
  impl->idle_limit = idle_limit;
  impl->token = random_token();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  std::promise<std::expected<guint, std::string>> ready;
  auto started = ready.get_future();
  Impl* state = impl.get();
  try {
    impl->thread = std::thread([state, &ready] {
      g_main_context_push_thread_default(state->context);
      // Undecoded paths: a path decoded here and again by the handler turned
      // "100%25.mp4" into "100%.mp4" and then into nothing.
      state->server = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
      soup_server_add_handler(state->server, nullptr, handle_request, state, nullptr);
      // Started again once a response is done: a kept-alive connection may
      // wait for its next request before that request's start is announced.
      g_signal_connect(state->server, "request-started", G_CALLBACK(start_idle_timer), state);
      g_signal_connect(state->server, "request-finished", G_CALLBACK(start_idle_timer), state);
      g_signal_connect(state->server, "request-read", G_CALLBACK(stop_idle_timer), state);
      if (auto listening = listen_on_loopback(state->server); !listening) {
        ready.set_value(std::unexpected(listening.error()));
        g_main_context_pop_thread_default(state->context);
        return;
      }
      guint port = 0;
      GSList* uris = soup_server_get_uris(state->server);
      if (uris != nullptr) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      ready.set_value(port);
      g_main_loop_run(state->loop);
      soup_server_disconnect(state->server);
      g_object_unref(state->server);
      state->server = nullptr;
      g_main_context_pop_thread_default(state->context);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the local file server: ") + error.what());
  }
  auto port = started.get();
  if (!port) {
    impl->thread.join();
    return std::unexpected(port.error());
  }
  impl->port = *port;
  return std::unique_ptr<LocalFileProtocol>(new LocalFileProtocol(std::move(impl)));
}

LocalFileProtocol::~LocalFileProtocol() {
  if (impl_->thread.joinable()) {
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop);
    impl_->thread.join();
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::string LocalFileProtocol::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string LocalFileProtocol::url_for(const std::filesystem::path& file) const {
  // An empty path has no absolute form; its URL then names nothing the server serves.
  std::error_code error;
  auto absolute = std::filesystem::absolute(file, error);
  if (error) absolute = file;
  absolute = absolute.lexically_normal();
  const GlibPtr<gchar, g_free> escaped(g_uri_escape_string(absolute.c_str(), "/", FALSE));
  return origin() + "/" + impl_->token + escaped.get();
}

}  // namespace torvel
