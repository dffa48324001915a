/*
 * Recognises a deep link in a launch's arguments and tells the page about it. A link counts only
 * when the scheme is one of the configured schemes; the handler then keeps it as the current link
 * and emits deep_link_new_url with it.
 */
#include "platform/core/deep_links.h"

#include <glib.h>

#include <algorithm>

#include "platform/core/app.h"
#include "platform/core/page_events.h"
#include "platform/linux/glib_ptr.h"

namespace torvel {

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  // Only the program name plus exactly one argument qualifies; any other count yields no link.
  if (args.size() != 2) return std::nullopt;
  // GUri lower-cases the scheme and serialises the link back.
  const GlibPtr<GUri, g_uri_unref> uri(g_uri_parse(args[1].c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri.get());
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  std::optional<std::string> link;
  if (std::ranges::find(schemes, scheme) != schemes.end()) {
    link = GlibPtr<char, g_free>(g_uri_to_string(uri.get())).get();
  }
  return link;
}

void DeepLinkHandler::handle_command_line(App& app, const std::vector<std::string>& args) {
  auto link = deep_link_from_args(args, schemes_);
  // Without a link, the current link stays as it was and no event is sent.
  if (!link) return;
  current_ = {*link};
  (void)app.events().emit_event(page_events::deep_link_new_url, nlohmann::json::array({*link}));
}

}  // namespace torvel
