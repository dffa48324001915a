/*
 * Checks the two gates on opening URLs. shell_open_allowed tests a URL against a fixed pattern:
 * http, https, mailto and tel pass, while leading spaces, file and javascript do not.
 * opener_scope_allows tests a URL against the opener scope from the window grant, where a deny
 * entry overrides a matching allow.
 */
#include "platform/core/url_launcher.h"

#include <gtest/gtest.h>

#include "packaged_context.h"

namespace torvel {
namespace {

TEST(UrlLauncher, ShellOpenValidationPattern) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.workos.com/user_management/authorize?x=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://x", false},  // a word character and at least one more
      {"javascript:alert(1)", false},
      {" https://example.com", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell_open_allowed(url), allowed) << url;
}

TEST(UrlLauncher, OpenerScopeFromTheGrant) {
  const auto scope = build_window_permissions().global_scopes.at("opener");
  EXPECT_TRUE(opener_scope_allows(scope, "https://torvel.nordekt.com/help"));
  EXPECT_TRUE(opener_scope_allows(scope, "mailto:help@nordekt.com"));
  EXPECT_FALSE(opener_scope_allows(scope, "file:///etc/passwd"));
  EXPECT_FALSE(opener_scope_allows(scope, "ftp://example.com"));
  UrlScope with_deny = scope;
  with_deny.deny.push_back("https://blocked.example/*");
  EXPECT_FALSE(opener_scope_allows(with_deny, "https://blocked.example/x"));
}

}  // namespace
}  // namespace torvel
