#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "platform/core/base64.h"

namespace torvel {
namespace {

// The signature reader once decoded with the library; the padded decoder must
// accept and refuse exactly what it did.
std::optional<std::string> sodium_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

TEST(Base64Padded, AgreesWithTheLibraryOnEveryShortText) {
  ASSERT_GE(sodium_init(), 0);
  const std::string digits = "AQw/+=-_ \n";
  // Every text of up to five characters from a mix of digits, padding and strangers.
  std::string text;
  std::size_t checked = 0;
  auto visit = [&](auto&& self, std::size_t left) -> void {
    SCOPED_TRACE(text);
    ASSERT_EQ(decode_base64_padded(text), sodium_decode(text));
    ++checked;
    if (left == 0) return;
    for (char c : digits) {
      text.push_back(c);
      self(self, left - 1);
      text.pop_back();
    }
  };
  visit(visit, 5);
  EXPECT_GT(checked, 100000U);
}

}  // namespace
}  // namespace torvel
