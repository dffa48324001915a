/*
 * Checks that deep_link_from_args gives a link only when exactly one argument follows the program
 * path and that argument uses a listed scheme, in any case; the scheme comes back in lowercase.
 */
#include "platform/core/deep_links.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(DeepLinks, OnlyOneArgumentThatIsAUrlOfTheSchemeIsALink) {
  const std::vector<std::string> schemes{"torvel"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/bin/torvel", "torvel://auth?code=abc"}, "torvel://auth?code=abc"},
      {{"/bin/torvel", "TORVEL://auth?code=abc"}, "torvel://auth?code=abc"},
      {{"/bin/torvel", "ToRvEl:auth"}, "torvel:auth"},
      {{"/bin/torvel"}, std::nullopt},
      {{"/bin/torvel", "torvel://auth?code=abc", "more"}, std::nullopt},
      {{"/bin/torvel", "https://example.com/?code=abc"}, std::nullopt},
      {{"/bin/torvel", "not a url"}, std::nullopt},
      {{"/bin/torvel", "/home/user/video.mp4"}, std::nullopt},
      {{"/bin/torvel", "torvelx://auth"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing case's argument, or (none) when only the program path is
    // given.
    EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

}  // namespace
}  // namespace torvel
