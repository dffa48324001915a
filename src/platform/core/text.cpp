/*
 * Validates, repairs and splits UTF-8 text. Validation and lossy decoding share one scanner: it
 * reads a lead byte's sequence length and the allowed range of the second byte, then takes
 * continuation bytes while they fit. Each step therefore consumes either one whole valid character
 * or the longest invalid prefix. The trimming and splitting helpers decode with next_code_point
 * instead, which expects valid UTF-8, and they return views into the caller's text, which must
 * outlive them.
 */
#include "platform/core/text.h"

namespace torvel {

namespace {

// What a lead byte promises: the sequence length and the range of the
// second byte (narrowed to exclude overlong forms, surrogates and values
// beyond U+10FFFF). Length 0: not a lead byte.
struct LeadByte {
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

LeadByte classify_lead(unsigned char b0) {
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so two-byte leads start at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
  // After 0xE0, a second byte below 0xA0 would encode a value under U+0800 in three bytes; after
  // 0xED, a second byte above 0x9F would encode a surrogate (U+D800..U+DFFF).
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  // 0xF0 needs a second byte of at least 0x90 to reach U+10000, and 0xF4 allows at most 0x8F to
  // stay within U+10FFFF; leads of 0xF5 and above fall through to length 0.
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
  return {};
}

// How many bytes at `pos` form the longest prefix of a valid sequence, and
// whether that prefix is the whole sequence. An invalid prefix is replaced
// as one unit, as the Unicode standard's "maximal subpart" practice says.
struct Scan {
  std::size_t taken;
  bool valid;
};

Scan scan_sequence(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (byte(pos) < 0x80) return {1, true};
  const LeadByte lead = classify_lead(byte(pos));
  if (lead.length == 0) return {1, false};
  std::size_t taken = 1;
  // The loop stops at the end of the text, so a truncated sequence gives taken < length and counts
  // as invalid.
  for (std::size_t i = 1; i < lead.length && pos + i < s.size(); ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char low = i == 1 ? lead.second_low : 0x80;
    const unsigned char high = i == 1 ? lead.second_high : 0xBF;
    if (b < low || b > high) break;
    ++taken;
  }
  // Example: E2 82 41: E2 wants 3 bytes, 82 fits, 41 does not, so taken is 2 and the prefix is
  // invalid; 41 is then scanned on its own as ASCII.
  return {taken, taken == lead.length};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Scan scan = scan_sequence(bytes, pos);
    if (scan.valid) {
      out.append(bytes.substr(pos, scan.taken));
    } else {
      // One U+FFFD replaces each maximal invalid prefix, so the bytes E2 82 yield a single
      // replacement, not two.
      out.append("\xEF\xBF\xBD");
    }
    pos += scan.taken;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Scan scan = scan_sequence(bytes, pos);
    if (!scan.valid) return false;
    pos += scan.taken;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Back off continuation bytes so the cut lands before a lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The lead's payload bits are the ones below its length marker: for len 3, 0xFF >> 4 keeps the
  // low 4 bits.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len && pos + i < text.size(); ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += len;
  return c;
}

std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(token, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos);
    out.append(value);
    pos = found + token.size();
  }
  // With no occurrence, out is never used and the moved-in text is returned unchanged.
  if (pos == 0) return text;
  out.append(text, pos, std::string::npos);
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // Find the first and last code points that are not white space.
  std::size_t pos = 0, begin = text.size(), end = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (!is_unicode_space(c)) {
      // begin is set only once, at the first non-space character, while end moves past every later
      // non-space one, so trailing white space is left out.
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  // Empty text, or text that is all white space, gives an empty view.
  if (begin == text.size()) return {};
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = next_code_point(text, pos);
    // next_code_point advances by the full sequence length even when the text ends early; clamping
    // keeps the loop and the substr calls within the text.
    if (pos > text.size()) pos = text.size();
    if (is_unicode_space(c)) {
      // A piece ends at the first space after it, so leading, trailing and repeated white space
      // produce no empty pieces.
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    auto line = text.substr(0, newline);
    // Only one "\r" directly before the newline is dropped, so "a\r\n" gives "a".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Text without a final newline ends here; with one, the loop ends because text is now empty,
    // so "a\n" gives just "a".
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace torvel
