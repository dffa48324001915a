/*
 * Tests the version parser, precedence and "newer than" comparisons. Precedence is checked on
 * every pair in an ascending chain. Build metadata is ignored, a single leading lowercase "v" is
 * accepted, and numeric pre-release identifiers compare by value even past 64 bits. A list of
 * malformed strings must each be refused.
 */
#include "platform/core/semver.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

// A failed parse is recorded as a test failure, but a default SemVer is still returned so the test
// keeps running.
SemVer must_parse(const char* text) {
  auto version = parse_semver(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheChainOfTheVersioningRules) {
  // Each is lower than the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "1.9.0",         "1.10.0",
                         "2.0.0",       "2.1.0",         "2.1.1",
                         "10.0.0"};
  const std::size_t n = std::size(chain);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The chain is ascending, so the expected order of two versions is the order of their
      // indices, including equal on the diagonal.
      const auto expected = i <=> j;
      EXPECT_EQ(semver_precedence(must_parse(chain[i]), must_parse(chain[j])), expected)
          << chain[i] << " against " << chain[j];
    }
  }
}

TEST(SemVer, BuildMetadataIsIgnoredAndNumericIdentifiersMayBeHuge) {
  EXPECT_EQ(semver_precedence(must_parse("1.0.0+build.1"), must_parse("1.0.0+build.2")), std::strong_ordering::equal);
  EXPECT_EQ(semver_precedence(must_parse("1.0.0-rc.1+a"), must_parse("1.0.0-rc.1")), std::strong_ordering::equal);
  EXPECT_EQ(must_parse("1.0.0+001.sha-5114f85").build, "001.sha-5114f85");
  // Beyond 64 bits in a pre-release identifier still orders numerically.
  EXPECT_EQ(
      semver_precedence(must_parse("1.0.0-99999999999999999999999"), must_parse("1.0.0-100000000000000000000000")),
      std::strong_ordering::less);
  // A numeric identifier ranks below an alphanumeric one.
  EXPECT_EQ(semver_precedence(must_parse("1.0.0-999"), must_parse("1.0.0-a")), std::strong_ordering::less);
  // A single lowercase "v" is stripped; "vv" and "V" are refused further down.
  const auto parsed = must_parse("v1.5.0-rc.1");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 5u);
  EXPECT_EQ(parsed.patch, 0u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(SemVer, NewerThanThePackagedVersion) {
  const SemVer current = must_parse("1.4.1");
  for (const char* text : {"1.4.2", "1.5.0", "2.0.0", "v1.5.0", "1.4.2-rc.1", "1.5.0+build.7", "1.10.0"}) {
    EXPECT_TRUE(semver_newer(must_parse(text), current)) << text;
  }
  // Equal versions, pre-releases of 1.4.1 such as "-rc.1" and "-0", and lower versions are not
  // newer. Build metadata does not count.
  for (const char* text : {"1.4.1", "v1.4.1", "1.4.1+build.9", "1.4.1-rc.1", "1.4.0", "1.3.99", "0.9.9", "1.4.1-0"}) {
    EXPECT_FALSE(semver_newer(must_parse(text), current)) << text;
  }
}

TEST(SemVer, InvalidTextsAreRefused) {
  for (const char* text :
       {"",         "1",      "1.4",    "1.4.1.0",    "01.4.1",    "1.04.1",     "1.4.01",
        "1.4.1-01", "1.4.1-", "1.4.1+", "1.4.1-a..b", "1.4.1-a_b", "1.4.1+a..b", "vv1.4.1",
        "V1.4.1",   " 1.4.1", "1.4.1 ", "1.4.-1",     "a.b.c",     "1.4.1-ä",    "18446744073709551616.0.0",
        "1..1",     "-1.4.1"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  // 18446744073709551615 is the largest 64-bit unsigned value and is accepted; one more is in the
  // refused list above.
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
  // "0a" contains a letter, so its leading zero is allowed, unlike the purely numeric "01".
  EXPECT_TRUE(parse_semver("1.4.1-0.a-b.0a"));
}

}  // namespace
}  // namespace torvel
