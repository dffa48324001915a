// Opening web addresses in the system's programs ("plugin:shell|open",
// "plugin:opener|open_url"), never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "packaged_context.h"

namespace torvel {

// The shell's default validation: mailto:, tel:, http:// or https://
// followed by a word character and more.
[[nodiscard]] bool shell_open_allowed(std::string_view url);
[[nodiscard]] std::string shell_open_refused_error(std::string_view url);

// The opener's global scope: allowed when an allow pattern matches and no
// deny pattern does.
[[nodiscard]] bool opener_scope_allows(const UrlScope& scope, std::string_view url);
[[nodiscard]] std::string opener_scope_refused_error(std::string_view url);

// Hands the address to the desktop's default handler (GIO). Event-loop
// thread; does not wait for the program it starts.
[[nodiscard]] std::expected<void, std::string> launch_default_for_uri(const std::string& url);

}  // namespace torvel
