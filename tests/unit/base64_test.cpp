#include "platform/core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvel {
namespace {

struct Base64Case {
  std::string text;
  std::optional<std::string> page;    // decode_base64
  std::optional<std::string> padded;  // decode_base64_padded
};

const Base64Case kCases[] = {
    {"", "", ""},
    {"QQ==", "A", "A"},
    {"QUI=", "AB", "AB"},
    {"QUJD", "ABC", "ABC"},
    {"AP8+/w==", std::string("\0\xFF>\xFF", 4), std::string("\0\xFF>\xFF", 4)},
    {"QQ", "A", std::nullopt},                 // padding left out
    {"QUI", "AB", std::nullopt},               // padding left out
    {"QQ=", "A", std::nullopt},                // too little padding
    {"QQ===", "A", std::nullopt},              // too much padding
    {"QUJD=", "ABC", std::nullopt},            // padding where none belongs
    {"QR==", "A", std::nullopt},               // bits left over that are not zero
    {"Q", "", std::nullopt},                   // a lone digit is no byte
    {"QUJDR", "ABC", std::nullopt},            // a lone digit after a whole group
    {"QQ==QQ==", std::nullopt, std::nullopt},  // text after the padding
    {"QU JD", std::nullopt, std::nullopt},     // white space
    {"QUJD\n", std::nullopt, std::nullopt},    // line end
    {"QUJ-", std::nullopt, std::nullopt},      // the URL alphabet
    {"QU_D", std::nullopt, std::nullopt},
    {"Q\xC3\xA9", std::nullopt, std::nullopt},
};

TEST(Base64, PageDecoderForgivesPaddingAndLeftoverBitsButNoStrangeDigit) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.page);
  }
}

TEST(Base64, PaddedDecoderTakesOnlyTheCanonicalForm) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_padded(c.text), c.padded);
  }
}

}  // namespace
}  // namespace torvel
