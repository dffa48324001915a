/*
 * Fetches an https address with libsoup on a private GLib main context and hands back the response
 * head plus a stream for the body. `HttpsFetch::open` builds a session for each fetch and follows
 * redirects by hand, checking every hop before it is sent. It keeps the session, the final message
 * and the body in `State` for `read`. An optional `DeadlineTimer` cancels the shared
 * `GCancellable`, so a blocked send or read ends with the deadline's text.
 */
#include "platform/core/https_fetch.h"

#include <libsoup/soup.h>

#include <system_error>

#include "platform/core/deadline_timer.h"
#include "platform/core/file_system.h"
#include "platform/linux/gerror_text.h"
#include "platform/linux/glib_ptr.h"

namespace torvel {

namespace {

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refused_text(const std::string& url) { return "refusing " + url + " (only https addresses are allowed)"; }

}  // namespace

bool is_https_url(std::string_view url) {
  const std::string text(url);
  // The scheme must be https in any letter case and the host non-empty; a string that does not
  // parse is refused.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  return ok;
}

struct HttpsFetch::State {
  GMainContext* context = nullptr;
  GlibPtr<GCancellable> cancellable;
  GlibPtr<SoupSession> session;
  GlibPtr<SoupMessage> message;
  GlibPtr<GInputStream> body;
  std::unique_ptr<DeadlineTimer> deadline;
  std::chrono::seconds io_timeout{30};
  std::chrono::milliseconds deadline_length{0};
  std::string deadline_text;

  // The new context becomes this thread's default, so the session's I/O runs on it; a `State` must
  // therefore be destroyed on the thread that made it.
  State() : context(g_main_context_new()) { g_main_context_push_thread_default(context); }
  ~State() {
    // The timer and the libsoup objects are released before the context is popped, since they are
    // bound to it.
    deadline.reset();
    body.reset();
    message.reset();
    session.reset();
    cancellable.reset();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Takes `error` over.
  std::string error_text(GError* error) {
    std::string text;
    // A fired deadline explains the cancellation better than the cancelled error, for example
    // 90000 ms gives "no answer within 90 s"; the division truncates, so 1500 ms reads as 1 s.
    if (deadline && deadline->fired()) {
      text = !deadline_text.empty() ? deadline_text
                                    : "no answer within " + std::to_string(deadline_length.count() / 1000) + " s";
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      text = "the server sent nothing for " + std::to_string(io_timeout.count()) + " s";
    }
    std::string message = take_error_text(error, "unknown error");
    return text.empty() ? message : text;
  }
};

HttpsFetch::HttpsFetch(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpsFetch::~HttpsFetch() = default;

std::expected<std::unique_ptr<HttpsFetch>, std::string> HttpsFetch::open(const FetchSettings& settings,
                                                                         const std::string& url) {
  auto state = std::make_unique<State>();
  state->io_timeout = settings.io_timeout;
  state->cancellable = GlibPtr<GCancellable>(g_cancellable_new());
  if (settings.deadline) {
    state->deadline_length = *settings.deadline;
    state->deadline_text = settings.deadline_text;
    try {
      // The fetching thread is blocked inside the session meanwhile.
      state->deadline = std::make_unique<DeadlineTimer>(
          *settings.deadline, [cancellable = state->cancellable.get()] { g_cancellable_cancel(cancellable); });
    } catch (const std::system_error& error) {
      // Without its timer the fetch could wait for ever: it fails instead.
      return std::unexpected(io_error_text(error.code().value()));
    }
  }

  GlibPtr<GTlsDatabase> database;
  if (!settings.ca_file.empty()) {
    // A relative path would give an empty database and a certificate error
    // that hides the cause.
    if (!g_path_is_absolute(settings.ca_file.c_str())) {
      return std::unexpected("the trust store " + settings.ca_file + " is not an absolute path");
    }
    GError* error = nullptr;
    database = GlibPtr<GTlsDatabase>(g_tls_file_database_new(settings.ca_file.c_str(), &error));
    if (database == nullptr) {
      return std::unexpected("cannot read the trust store " + settings.ca_file + ": " +
                             take_error_text(error, "unknown error"));
    }
    g_clear_error(&error);
  }
  // The same number of seconds is used for both the read timeout and the idle timeout.
  const auto timeout = static_cast<guint>(settings.io_timeout.count());
  state->session = GlibPtr<SoupSession>(soup_session_new_with_options(
      "timeout", timeout, "idle-timeout", timeout, "user-agent", settings.user_agent.c_str(), nullptr));
  if (database.get() != nullptr) soup_session_set_tls_database(state->session.get(), database.get());
  // Otherwise the session asks for gzip and hands over decoded bytes, which
  // are no longer the signed ones.
  soup_session_remove_feature_by_type(state->session.get(), SOUP_TYPE_CONTENT_DECODER);

  std::string current = url;
  // Each hop is checked again, so a redirect to a plain http address is refused.
  for (int hop = 0;; ++hop) {
    if (!is_https_url(current)) return std::unexpected(refused_text(current));
    GError* error = nullptr;
    const GlibPtr<GUri, g_uri_unref> uri(
        g_uri_parse(current.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error));
    if (uri == nullptr) return std::unexpected(state->error_text(error));
    GlibPtr<SoupMessage> message(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    // Redirects are followed here instead of by the session, so every target passes
    // `is_https_url`.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GlibPtr<GInputStream> body(
        soup_session_send(state->session.get(), message.get(), state->cancellable.get(), &error));
    if (body.get() == nullptr) return std::unexpected(state->error_text(error));
    const unsigned status = soup_message_get_status(message.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    const char* location = soup_message_headers_get_one(headers, "Location");
    // A redirect status without a Location header is handed back as the final response.
    if (is_redirect(status) && location != nullptr) {
      // With `kMaxRedirects` redirects already followed, the next one ends the fetch.
      if (hop == kMaxRedirects) return std::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects");
      // A relative Location is resolved against the address just fetched.
      const GlibPtr<GUri, g_uri_unref> next(g_uri_parse_relative(soup_message_get_uri(message.get()), location,
                                                                 static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error));
      if (next == nullptr) return std::unexpected(state->error_text(error));
      current = GlibPtr<char, g_free>(g_uri_to_string(next.get())).get();
      g_input_stream_close(body.get(), nullptr, nullptr);
      continue;
    }
    FetchHead head;
    head.status = status;
    const char* reason = soup_message_get_reason_phrase(message.get());
    head.reason = reason != nullptr ? reason : "";
    // The length is known only when the response declared Content-Length; a chunked body leaves it
    // unset.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      head.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    // The address after all redirects.
    head.url = current;
    state->message = std::move(message);
    state->body = std::move(body);
    auto fetch = std::unique_ptr<HttpsFetch>(new HttpsFetch(std::move(state)));
    fetch->head_ = std::move(head);
    return fetch;
  }
}

// Returns 0 at the end of the body; reads use the same cancellable, so the deadline also stops a
// stalled read.
std::expected<std::size_t, std::string> HttpsFetch::read(std::uint8_t* buffer, std::size_t size) {
  GError* error = nullptr;
  const gssize got = g_input_stream_read(state_->body.get(), buffer, size, state_->cancellable.get(), &error);
  if (got < 0) return std::unexpected(state_->error_text(error));
  return static_cast<std::size_t>(got);
}

}  // namespace torvel
