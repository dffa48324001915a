#include "platform/linux/desktop_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "packaged_context.h"
#include "platform/core/automation_flag.h"
#include "platform/core/deep_links.h"
#include "platform/core/embedded_assets.h"
#include "platform/core/facilities.h"
#include "platform/core/fatal.h"
#include "platform/core/ipc_bridge.h"
#include "platform/core/local_file_protocol.h"
#include "platform/core/platform_commands.h"
#include "platform/core/settings_store.h"
#include "platform/core/token_store.h"
#include "platform/core/update_service.h"
#include "platform/core/url_launcher.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/startup_trace.h"

namespace torvel {

using Json = nlohmann::json;

std::string page_content_security_policy(const std::string& local_file_origin, const std::string& auth_api_base_url) {
  const std::string local = local_file_origin.empty() ? "" : " " + local_file_origin;
  const std::string auth = auth_api_base_url.empty() ? "" : " " + auth_api_base_url;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:" +
         local + "; media-src 'self' blob:" + local + "; connect-src 'self'" + auth + " https://*.amplitude.com" +
         local + "; font-src 'self' data:; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'";
}

bool is_app_page_url(std::string_view url) {
  const std::string prefix = std::string(app_page_origin) + "/";
  return url.starts_with(prefix) || url == app_page_origin;
}

namespace {

std::string host_file(const char* name) {
  auto file = embedded_raw_file(embedded_host_files(), name);
  if (!file) fatal_exit(Fault::start_up, std::string("embedded host file missing: ") + name);
  return std::string(*file);
}

// Values go to the page as JSON text; invalid UTF-8 in them becomes U+FFFD.
std::string page_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Calls one of the host's page functions with named arguments: values, never
// script text.
void call_page_function(WebKitWebView* view, const std::string& body,
                        std::initializer_list<std::pair<const char*, GVariant*>> arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments) g_variant_builder_add(&builder, "{sv}", name, value);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

class GtkMainWindow : public Window {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}
  std::expected<void, std::string> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    return {};
  }
  std::expected<void, std::string> focus() override {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk != nullptr) {
      gdk_window_focus(gdk, GDK_CURRENT_TIME);
    }
    return {};
  }

 private:
  GtkWindow* window_;
};

struct DesktopHost::State {
  DesktopOptions options;
  App* app = nullptr;
  const PackagedContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkMainWindow> main_window;
  std::unique_ptr<DeepLinkHandler> deep_links;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<LocalFileProtocol> local_files;
  std::optional<SingleInstanceGuard> guard;
  EventListeners listeners;
  PlatformServices services;
  std::unique_ptr<IpcBridge> bridge;
  std::unique_ptr<UpdateService> updater;
  std::string csp;
  std::string deliver_script;
  std::string callback_script;
  std::string answer_script;
  // Counts the documents the view has shown: an answer goes only to the
  // document that made the call.
  std::uint64_t document = 0;
  mutable bool page_requested = false;

  void deliver_event(const std::string& name, const Json& payload);
  void deliver_to_callback(std::uint32_t callback, const Json& message);
  void deliver_answer(double call, std::uint64_t to_document, const Reply& answer);
  void serve_page(WebKitURISchemeRequest* request) const;
  void build_window();
};

namespace {

struct PendingEvent {
  DesktopHost::State* state;
  std::string name;
  Json payload;
};

// Runs `fn` on the event-loop thread: at once when called there while the
// loop runs, else queued for it. Never on the calling thread otherwise:
// g_main_context_invoke would run it on any thread that finds the loop not
// running (before it starts, after it ends), and GTK is not for them.
template <typename F>
void on_event_loop(F fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto* job = new F(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<F*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<DesktopHost::State*>(data)->serve_page(request);
}

struct PageCall {
  double id = 0;
  std::string message;
};

// A call from the page is [number, message text].
std::optional<PageCall> read_page_call(JSCValue* value) {
  if (!jsc_value_is_array(value)) return std::nullopt;
  const GlibPtr<JSCValue> id(jsc_value_object_get_property_at_index(value, 0));
  const GlibPtr<JSCValue> message(jsc_value_object_get_property_at_index(value, 1));
  if (!jsc_value_is_number(id.get()) || !jsc_value_is_string(message.get())) return std::nullopt;
  const double number = jsc_value_to_double(id.get());
  // Whole numbers that a double holds exactly, as the page counts them.
  if (!(number >= 0 && number <= 9007199254740991.0) ||
      number != static_cast<double>(static_cast<std::int64_t>(number))) {
    return std::nullopt;
  }
  return PageCall{.id = number, .message = GlibPtr<char, g_free>(jsc_value_to_string(message.get())).get()};
}

// Answers reach the page as arguments of a function call, as events do, and
// never as a message reply: the engine reads a reply's value in a script
// context of its own, and a string made in another context is left in the
// engine's string table after it is freed, which later crashed the program.
// So the reply is the engine's own (undefined), or the refusal of a
// malformed message.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<DesktopHost::State*>(data);
  auto call = read_page_call(value);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, "malformed IPC message");
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(state->view);
  const CallerContext caller{.window_label = "main", .own_page = uri != nullptr && is_app_page_url(uri)};
  // The answer goes to the page on the event-loop thread, whichever thread gives it.
  Responder respond = [state, id = call->id, document = state->document](Reply answer) {
    on_event_loop([state, id, document, answer = std::move(answer)] { state->deliver_answer(id, document, answer); });
  };
  state->bridge->handle_message(call->message, caller, std::move(respond));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link meant for a new window opens in the system browser when it is a
  // web, mail or phone address; nothing else leaves the app's pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && shell_open_allowed(url)) {
    (void)launch_default_for_uri(url);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) note_startup_stage("page loaded");
  // A new document starts without subscriptions and waits for no answer.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* state = static_cast<DesktopHost::State*>(data);
    state->listeners.clear();
    ++state->document;
  }
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
  note_startup_stage("window mapped");
  return FALSE;
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<DesktopHost::State*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const GlibPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Torvel");
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

GlibPtr<GdkPixbuf> window_icon() {
  auto png = embedded_raw_file(embedded_host_files(), "32x32.png");
  if (!png) return nullptr;
  const GlibPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader's own reference ends with it.
  return GlibPtr<GdkPixbuf>(icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr);
}

}  // namespace

void DesktopHost::State::serve_page(WebKitURISchemeRequest* request) const {
  // The first request is the web process's first sign of life.
  if (!page_requested) note_startup_stage("web process up");
  page_requested = true;
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const GlibPtr<char, g_free> decoded(g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr));
  std::optional<AssetResponse> asset;
  if (decoded) asset = lookup_page(context->assets, decoded.get());
  if (!asset) {
    const GlibPtr<GError, g_error_free> error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", raw_path ? raw_path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = asset->bytes.size();
  const GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(asset->bytes.data(), size));
  const GlibPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GlibPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  // The response takes these headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void DesktopHost::State::deliver_event(const std::string& name, const Json& payload) {
  if (view == nullptr) return;
  const auto listening = listeners.listeners_of(name);
  if (listening.empty()) return;
  Json handlers = Json::array();
  for (const auto& listener : listening) handlers.push_back(Json::array({listener.handler, listener.event_id}));
  call_page_function(view, deliver_script,
                     {{"event", g_variant_new_string(name.c_str())},
                      {"payload", g_variant_new_string(page_json_text(payload).c_str())},
                      {"listeners", g_variant_new_string(handlers.dump().c_str())}});
}

void DesktopHost::State::deliver_to_callback(std::uint32_t callback, const Json& message) {
  if (view == nullptr) return;
  call_page_function(view, callback_script,
                     {{"callback", g_variant_new_uint32(callback)},
                      {"message", g_variant_new_string(page_json_text(message).c_str())}});
}

void DesktopHost::State::deliver_answer(double call, std::uint64_t to_document, const Reply& answer) {
  if (view == nullptr || to_document != document) return;
  const Json outcome = answer ? Json{{"ok", *answer}} : Json{{"err", answer.error()}};
  call_page_function(
      view, answer_script,
      {{"call", g_variant_new_double(call)}, {"answer", g_variant_new_string(page_json_text(outcome).c_str())}});
}

void DesktopHost::State::build_window() {
  WebKitWebContext* web_context = webkit_web_context_new();
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  webkit_web_context_register_uri_scheme(web_context, app_page_scheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure, so that crypto.subtle works in the pages; CORS-enabled for the
  // module scripts' cross-origin attribute.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_page_scheme);

  const GlibPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const auto bridge_script =
      bridge_script_with_settings(host_file("ipc_bridge.js"), page_build_settings(context->frontend));
  if (!bridge_script) fatal_exit(Fault::start_up, "the embedded bridge script has no place for the build settings");
  const char* allow[] = {"torvel-app://*/*", nullptr};
  const GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(bridge_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::torvel", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "torvel", nullptr);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                      content.get(), "is-controlled-by-automation", options.automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

  const auto& settings_main = context->configuration.windows.front();
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings_main.title.c_str());
  gtk_window_set_default_size(window, settings_main.width, settings_main.height);
  if (const auto icon = window_icon()) gtk_window_set_icon(window, icon.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), nullptr);
  // The view asks to close when an automation session ends: close the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  main_window = std::make_unique<GtkMainWindow>(window);
  app->add_window(settings_main.label, main_window.get());

  const std::string page = std::string(app_page_origin) + "/" + settings_main.page;
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
}

DesktopHost::DesktopHost(DesktopOptions options) : state_(std::make_unique<State>()) { state_->options = options; }

DesktopHost::~DesktopHost() = default;

EventSink DesktopHost::event_sink() {
  State* state = state_.get();
  return [state](const std::string& name, const Json& payload) {
    on_event_loop([state, name, payload] { state->deliver_event(name, payload); });
  };
}

int DesktopHost::start_event_loop(App& app, const PackagedContext& context) {
  State& s = *state_;
  s.app = &app;
  s.context = &context;
  const auto& configuration = context.configuration;
  if (configuration.windows.empty()) fatal_exit(Fault::start_up, "the packaged configuration has no window");
  auto folders = resolve_user_folders(configuration.identifier);
  if (!folders) fatal_exit(Fault::start_up, folders.error());
  app.set_user_folders(*folders);
  if (auto ready = init_facilities(app, context); !ready) fatal_exit(Fault::start_up, ready.error());

  // A second launch hands over before any window of its own exists.
  const auto args = without_automation_flag(app.launch_args());
  auto guard = SingleInstanceGuard::acquire(single_instance_dir(), configuration.identifier, this_launch(args));
  if (!guard) fatal_exit(Fault::start_up, guard.error());
  if (guard->role() == SingleInstanceGuard::Role::handed_over) return 0;
  s.guard.emplace(std::move(*guard));

  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) fatal_exit(Fault::start_up, "cannot open the display");
  // GTK takes on the user's locale; numbers for and from the tools (and any
  // library that prints one) keep the '.' decimal point.
  std::setlocale(LC_NUMERIC, "C");
  s.deep_links = std::make_unique<DeepLinkHandler>(deep_link_schemes(configuration));
  s.deep_links->handle_command_line(app, args);
  s.store = std::make_unique<SettingsStore>(folders->config);
  s.deliver_script = host_file("deliver_event.js");
  s.callback_script = host_file("deliver_callback.js");
  s.answer_script = host_file("deliver_answer.js");
  s.services = PlatformServices{
      .app = &app,
      .context = &context,
      .launch_args = app.launch_args(),
      .executable = s.options.executable,
      .store = s.store.get(),
      .deep_links = s.deep_links.get(),
      .listeners = &s.listeners,
      .tokens = std::make_shared<const ProtectedTokenStore>(configuration.identifier),
      .local_files = nullptr,
      .main_window = nullptr,
      .focus_main_window = [&s] { (void)s.main_window->focus(); },
      .updater = nullptr,
      .send_to_callback =
          [&s](std::uint32_t callback, const Json& message) {
            on_event_loop([&s, callback, message] { s.deliver_to_callback(callback, message); });
          },
  };
  s.bridge = std::make_unique<IpcBridge>(s.services, context.permissions);
  // The window and its page come first: the web process starts while the
  // rest is set up here. Page and bridge are served from the loop only, so
  // every call and request finds all of it in place.
  s.build_window();
  s.services.main_window = s.window;

  if (auto local = LocalFileProtocol::start(folders->local_data / "video_previews"); local) {
    s.local_files = std::move(*local);
  } else {
    std::fprintf(stderr, "warning: previews cannot be played: %s\n", local.error().c_str());
  }
  s.services.local_files = s.local_files.get();
  s.csp =
      page_content_security_policy(s.local_files ? s.local_files->origin() : "", context.frontend.auth_api_base_url);
  // The path resolved at start-up is the one the update replaces; without
  // it the updater reports the installation as one it cannot replace.
  s.updater = std::make_unique<UpdateService>(
      update_settings_from(context, s.options.executable ? *s.options.executable : std::filesystem::path()));
  s.services.updater = s.updater.get();
  // Read off the window's thread; each hand-over is then handled on it, in
  // the order the launches came.
  auto serving = s.guard->serve([state = &s](const HandOver& hand_over) {
    on_event_loop([state, hand_over] {
      state->deep_links->handle_command_line(*state->app, without_automation_flag(hand_over.args));
      if (const auto& callback = state->app->second_instance_callback()) {
        callback(*state->app, hand_over.args, hand_over.cwd);
      }
    });
  });
  if (!serving) std::fprintf(stderr, "warning: second launches cannot hand over: %s\n", serving.error().c_str());
  gtk_main();
  // Nothing would handle a hand-over from here on: a launch made while this
  // program ends finds nobody listening and waits for the lock instead.
  s.guard->stop_serving();
  return 0;
}

}  // namespace torvel
