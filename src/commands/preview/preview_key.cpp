/*
 * Builds the byte message that names a preview's source and encoding settings, hashes it with zero
 * keys into the 64-bit cache key, and prints that key as fixed-width hex for file names.
 */
#include "commands/preview/preview_key.h"

#include "commands/preview/siphash13.h"

namespace torvel {

namespace {

constexpr char TEXT_END = static_cast<char>(0xff);

void append_u64_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

// The fields go in a fixed order, and changing that order changes every key; a missing codec adds
// only its 0xFF end.
std::string preview_key_message(const PreviewSource& source) {
  std::string message = source.input_path;
  message.push_back(TEXT_END);
  append_u64_le(message, source.size);
  append_u64_le(message, source.modified_unix_secs);
  if (source.video_codec) message += *source.video_codec;
  message.push_back(TEXT_END);
  message.push_back(source.transport_stream ? '\x01' : '\x00');
  message += PREVIEW_CRF;
  message.push_back(TEXT_END);
  message += PREVIEW_PRESET;
  message.push_back(TEXT_END);
  return message;
}

PreviewCacheKey preview_cache_key(const PreviewSource& source) { return siphash13(preview_key_message(source), 0, 0); }

std::string preview_key_hex(PreviewCacheKey key) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(16, '0');
  // Fills from the last digit backwards, four low bits at a time, so key 0x1f gives
  // "000000000000001f".
  for (int i = 15; i >= 0; --i) {
    hex[static_cast<std::size_t>(i)] = DIGITS[key & 0xf];
    key >>= 4;
  }
  return hex;
}

}  // namespace torvel
