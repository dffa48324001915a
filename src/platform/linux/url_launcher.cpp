/*
 * Decides which URLs may be opened and opens them in the user's default handler. Shell-open
 * requests are checked against a fixed pattern and opener requests against allow and deny glob
 * lists, and both launch through GIO.
 */
#include "platform/core/url_launcher.h"

#include <gio/gio.h>

#include <algorithm>
#include <regex>

#include "platform/core/window_permissions.h"
#include "platform/linux/gerror_text.h"

namespace torvel {

bool shell_open_allowed(std::string_view url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url.begin(), url.end(), pattern);
}

std::string shell_open_refused_error(std::string_view url) {
  return "Scoped shell IO error: url `" + std::string(url) + "` not allowed by the open validation";
}

bool opener_scope_allows(const UrlScope& scope, std::string_view url) {
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, url); };
  // An empty allow list refuses every URL, and a deny match wins over any allow match.
  return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

std::string opener_scope_refused_error(std::string_view url) { return "Not allowed to open url " + std::string(url); }

std::expected<void, std::string> launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return std::unexpected(take_error_text(error, "failed to open " + url));
  }
  return {};
}

}  // namespace torvel
