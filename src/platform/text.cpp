/*
 * Provides UTF-8 helpers. Validation checks allowed byte ranges for each lead byte, and lossy
 * decoding replaces each maximal invalid subpart with U+FFFD. Code point decoding assumes valid
 * input, and trimming removes Unicode white space from both ends.
 */
#include "platform/text.h"

namespace torvel {

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is not valid
// (overlong forms, surrogates and values beyond U+10FFFF are invalid).
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 never start a valid sequence, since they could only encode overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    // E0 needs a second byte of at least A0 to rule out overlong three-byte forms, and ED needs
    // one of at most 9F to keep out the surrogates U+D800 to U+DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    // F0 needs a second byte of at least 90 to rule out overlong forms, and F4 allows at most 8F,
    // which keeps values at or below U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (pos + len > s.size()) return 0;
  if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return len;
}

// How many bytes an invalid sequence at `pos` covers: the longest prefix of a
// valid sequence, at least one byte (the replacement policy of the Unicode
// standard's "maximal subpart" practice).
std::size_t invalid_run_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  // For the bytes E2 82 41, E2 allows 82 as the second byte, so taken reaches 2, then 41 breaks
  // the run. The output is one U+FFFD followed by "A", and a lone 80 gives a run of 1.
  for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++taken;
  }
  return taken;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (const std::size_t len = valid_sequence_length(bytes, pos); len != 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      // These are the UTF-8 bytes of U+FFFD, the replacement character.
      out.append("\xEF\xBF\xBD");
      pos += invalid_run_length(bytes, pos);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Accepts exactly the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // For C3 A9, len is 2 and the mask 0xFF >> 3 = 0x1F keeps 03, so the result is (03 << 6) | 29 =
  // 0xE9.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len && pos + i < text.size(); ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += len;
  return c;
}

std::string_view trim_unicode(std::string_view text) {
  // Find the first and last code points that are not white space.
  std::size_t pos = 0, begin = text.size(), end = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (!is_unicode_space(c)) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  if (begin == text.size()) return {};
  return text.substr(begin, end - begin);
}

}  // namespace torvel
