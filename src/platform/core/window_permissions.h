// The access check of platform commands ("plugin:..."): a call passes when
// its key is granted to the calling window and the calling page is one of
// the application's own. The back end's own commands never come here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "packaged_context.h"

namespace torvel {

struct CallerContext {
  std::string window_label;  // "main"
  bool own_page = false;     // the page was served from the application's own scheme
};

[[nodiscard]] std::string not_allowed_by_acl_error(std::string_view command_key);

// Any thread; reads only the fixed grant.
[[nodiscard]] std::expected<void, std::string> check_command_access(const WindowPermissionSet& permissions,
                                                                    std::string_view command_key,
                                                                    const CallerContext& caller);

// Glob match where "*" stands for any run of characters (also "/").
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace torvel
