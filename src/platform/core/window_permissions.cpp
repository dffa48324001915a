/*
 * Decides whether a platform command may run for a caller, by looking up the command key's grants
 * and matching the caller's window label against each grant's glob patterns.
 */
#include "platform/core/window_permissions.h"

#include <algorithm>

namespace torvel {

// For example, "Command plugin:shell|open not allowed by ACL".
std::string not_allowed_by_acl_error(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

// On a mismatch after a star, the star absorbs one more text character and matching resumes after
// it. With "m*n" against "main", the star first takes nothing, then "a", then "ai", and "n"
// matches the last character.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped just above, so "main*" matches "main"; any other leftover pattern
  // fails.
  return p == pattern.size();
}

std::expected<void, std::string> check_command_access(const WindowPermissionSet& permissions,
                                                      std::string_view command_key, const CallerContext& caller) {
  // An unknown key and a key with no matching grant give the same error.
  auto it = permissions.allowed.find(std::string(command_key));
  if (it != permissions.allowed.end()) {
    const bool matched = std::ranges::any_of(it->second, [&](const CommandGrant& grant) {
      // A local-pages-only grant is skipped for a page not served from the application's own
      // scheme; another grant for the same key may still match.
      if (grant.local_pages_only && !caller.own_page) return false;
      return std::ranges::any_of(grant.windows,
                                 [&](const std::string& pattern) { return glob_match(pattern, caller.window_label); });
    });
    if (matched) return {};
  }
  return std::unexpected(not_allowed_by_acl_error(command_key));
}

}  // namespace torvel
