// The desktop host: one GTK window "main" holding one WebKitGTK web view
// that shows the front end from `EmbeddedAssetTable` under the app's own
// secure URI scheme, with the IPC bridge, the page's event delivery, the
// single-instance guard and the local-file server. The event loop runs on
// the calling thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/app.h"

namespace torvel {

// The app's own scheme for its pages; not "torvel", the deep-link scheme.
inline constexpr const char* app_page_scheme = "torvel-app";
inline constexpr const char* app_page_origin = "torvel-app://localhost";

// The content security policy of the app's pages: their own scripts and
// styles, media from the local-file server, and requests to the identity
// and analytics services.
[[nodiscard]] std::string page_content_security_policy(const std::string& local_file_origin,
                                                       const std::string& auth_api_base_url);

// True for a URL of the app's own pages.
[[nodiscard]] bool is_app_page_url(std::string_view url);

struct DesktopOptions {
  // Started by WebKitWebDriver: allow automation and hand our web view to
  // the automation session.
  bool automation = false;
  // Resolved before anything else at start-up (process_control.h).
  std::expected<std::filesystem::path, std::string> executable = std::unexpected(std::string("not resolved"));
};

class DesktopHost : public EventLoopHost {
 public:
  explicit DesktopHost(DesktopOptions options);
  ~DesktopHost() override;

  // The event sink for the `App`: any thread; the event is delivered to the
  // page's listeners on the event-loop thread, in broadcast order.
  [[nodiscard]] EventSink event_sink();

  int start_event_loop(App& app, const PackagedContext& context) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace torvel
