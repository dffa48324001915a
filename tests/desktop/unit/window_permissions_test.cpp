/*
 * Checks the main window's grant from build_window_permissions and the access check that uses it.
 * The tests cover the number of granted keys and entries, the opener URL scope, and who may call a
 * key. They also check that every command the platform layer offers is granted, and how glob_match
 * treats literals and stars.
 */
#include "platform/core/window_permissions.h"

#include <gtest/gtest.h>

#include "platform/core/platform_commands.h"

namespace torvel {
namespace {

// A function-local static is built on first use, and every test in this file then shares it.
const WindowPermissionSet& grant() {
  static const WindowPermissionSet set = build_window_permissions();
  return set;
}

TEST(WindowPermissions, GrantHoldsTheResolvedKeysAndScope) {
  std::size_t entries = 0;
  std::size_t keys = 0;
  // allowed maps each key to its grant entries, and a key can hold more than one
  // (plugin:event|listen holds 2). That is why entries are counted apart from keys.
  for (const auto& [key, grants] : grant().allowed) {
    // The token store, local-file URL and start-up report keys are this platform's additions.
    if (key.starts_with("plugin:token-store|") || key.starts_with("plugin:local-file|") ||
        key.starts_with("plugin:startup|")) {
      continue;
    }
    ++keys;
    entries += grants.size();
  }
  EXPECT_EQ(grant().identifier, "main-window");
  // These counts cover only the keys not skipped above, so any change to the other grants changes
  // them.
  EXPECT_EQ(keys, 118u);
  EXPECT_EQ(entries, 126u);
  EXPECT_EQ(grant().allowed.at("plugin:event|listen").size(), 2u);
  const auto& opener = grant().global_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(WindowPermissions, AccessCheckAllowsOnlyGrantedKeysFromOwnPagesOfMain) {
  const CallerContext main{"main", true};
  struct Case {
    const char* key;
    CallerContext caller;
    bool allowed;
  };
  // Keys match case-sensitively, so Store fails. A granted key still fails from a remote page or
  // from another window.
  const Case cases[] = {
      {"plugin:window|set_focus", main, true},
      {"plugin:store|load", main, true},
      {"plugin:dialog|open", main, true},
      {"plugin:shell|open", main, true},
      {"plugin:token-store|get", main, true},
      {"plugin:window|set_title", main, false},
      {"plugin:window|close", main, false},
      {"plugin:shell|execute", main, false},
      {"plugin:opener|open_path", main, false},
      {"plugin:deep-link|register", main, false},
      {"plugin:Store|load", main, false},
      {"plugin:store|load", {"main", false}, false},  // a remote page
      {"plugin:store|load", {"other", true}, false},  // another window
  };
  for (const auto& c : cases) {
    auto result = check_command_access(grant(), c.key, c.caller);
    EXPECT_EQ(result.has_value(), c.allowed) << c.key;
    if (!c.allowed) {
      // Every refusal uses this one text, built from the key.
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// A command the platform layer offers but the window is not granted could
// never be called: the table and the grant must agree.
TEST(WindowPermissions, EveryOfferedPlatformCommandIsGranted) {
  // The count pins the offered table, so a new command must change this number and be granted.
  const auto offered = offered_platform_commands();
  EXPECT_EQ(offered.size(), 35u);
  for (const auto& key : offered) {
    EXPECT_TRUE(check_command_access(grant(), key, CallerContext{"main", true})) << key;
  }
}

TEST(WindowPermissions, GlobMatchesAnyRunForTheStar) {
  EXPECT_TRUE(glob_match("https://*", "https://example.com/a/b?c"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_TRUE(glob_match("m*n", "main"));
  EXPECT_FALSE(glob_match("https://*", "http://example.com"));
  EXPECT_FALSE(glob_match("main", "main2"));
  // A lone star also matches the empty string.
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace torvel
