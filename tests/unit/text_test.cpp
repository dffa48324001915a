/*
 * Checks the UTF-8 helpers: lossy repair and validity, Unicode-aware trimming, and three splitters
 * returning string_view pieces of their input. Each test runs a table of inputs and expected
 * outputs in a loop, with SCOPED_TRACE naming the failing input.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

// A truncated but well-started sequence such as E2 82 is one invalid run and gets one U+FFFD. An
// overlong lead, a surrogate or a code point above U+10FFFF is rejected byte by byte, one
// replacement each.
TEST(Text, Utf8LossyReplacesEachMaximalInvalidPartOnce) {
  // The UTF-8 encoding of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xAC clip", "\xF0\x9F\x8E\xAC clip"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // truncated two-byte sequence
      {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80\x80", r + r},                  // lone continuation bytes
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(utf8_lossy(in), out);
    // Validity must agree with repair: input is valid exactly when utf8_lossy leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

// No-break and ideographic spaces are removed too, but white space between other characters stays;
// all-space input becomes empty.
TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode("  a b\t"), "a b");
  EXPECT_EQ(trim_unicode("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_unicode(" \t\r\n"), "");
  EXPECT_EQ(trim_unicode("a\tb"), "a\tb");
  EXPECT_EQ(trim_unicode(""), "");
}

// n separators give n + 1 pieces, so empty input gives one empty piece and a trailing comma an
// empty last piece.
TEST(Text, SplitAtKeepsEveryPieceEmptyOnesIncluded) {
  using Pieces = std::vector<std::string_view>;
  const std::pair<std::string_view, Pieces> cases[] = {
      {"", Pieces{""}},      {"a", Pieces{"a"}}, {"a,b", Pieces{"a", "b"}}, {"a,,b,", Pieces{"a", "", "b", ""}},
      {",", Pieces{"", ""}},
  };
  for (const auto& [text, pieces] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(split_at(text, ','), pieces);
  }
}

// Unlike split_at, empty or all-space input gives no pieces, and leading or trailing white space
// adds none.
TEST(Text, SplitWhitespaceTakesRunsOfUnicodeWhiteSpaceAsOneSeparator) {
  using Pieces = std::vector<std::string_view>;
  const std::pair<std::string_view, Pieces> cases[] = {
      {"", Pieces{}},
      {" \t ", Pieces{}},
      {"one", Pieces{"one"}},
      {"  V....D libx264   H.264 ", Pieces{"V....D", "libx264", "H.264"}},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       Pieces{"a", "b", "c"}},  // no-break space, ideographic space
      {"caf\xC3\xA9 x", Pieces{"caf\xC3\xA9", "x"}},
  };
  for (const auto& [text, pieces] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(split_whitespace(text), pieces);
  }
}

// A final newline adds no empty line. Only a carriage return right before a newline, or at the
// very end, is dropped; one inside a line stays.
TEST(Text, SplitLinesEndsEachLineAtANewlineWithoutItsCarriageReturn) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string_view, Lines> cases[] = {
      {"", Lines{}},
      {"one", Lines{"one"}},
      {"one\n", Lines{"one"}},
      {"one\r\ntwo\r\n", Lines{"one", "two"}},
      {"one\n\nthree", Lines{"one", "", "three"}},
      {"\n", Lines{""}},
      {"a\rb\r\r\n", Lines{"a\rb\r"}},  // only the one before the newline goes
      {"last\r", Lines{"last"}},
  };
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(split_lines(text), lines);
  }
}

}  // namespace
}  // namespace torvel
