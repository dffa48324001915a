/*
 * Decodes the standard base64 alphabet at two strictness levels sharing one bit accumulator:
 * `decode_digits` turns digits into bytes and reports the leftover bits, and the public functions
 * differ only in how they treat padding and those bits.
 */
#include "platform/core/base64.h"

#include <utility>

namespace torvel {

namespace {

// Any other character, '=' and whitespace included, yields -1 and fails the whole decode.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct Decoded {
  std::string bytes;
  unsigned rest = 0;  // the bits after the last whole byte
  int rest_bits = 0;
};

std::optional<Decoded> decode_digits(std::string_view digits) {
  Decoded out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : digits) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Each digit adds 6 bits; once 8 are held, the top 8 pending ones form a byte, and older bits
    // shift out unread.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Example: three digits give 18 bits, two bytes and 2 left; two give one byte and 4 left; one
  // leaves 6.
  out.rest = buffer & ((1U << bits) - 1U);
  out.rest_bits = bits;
  return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto decoded = decode_digits(text);
  if (!decoded) return std::nullopt;
  return std::move(decoded->bytes);
}

std::optional<std::string> decode_base64_padded(std::string_view text) {
  const std::size_t digits = text.find('=') == std::string_view::npos ? text.size() : text.find('=');
  auto decoded = decode_digits(text.substr(0, digits));
  // A lone digit after whole groups (six bits left) cannot be a byte.
  if (!decoded || decoded->rest_bits > 4 || decoded->rest != 0) return std::nullopt;
  // Two leftover bits need one '=' and four need two; with none, nothing may follow the digits.
  const std::string padding(static_cast<std::size_t>(decoded->rest_bits / 2), '=');
  if (text.substr(digits) != padding) return std::nullopt;
  return std::move(decoded->bytes);
}

}  // namespace torvel
