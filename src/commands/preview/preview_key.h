// The cache key of a preview: what makes two requests share one preview file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

using PreviewCacheKey = std::uint64_t;

// The quality and speed every preview encoding pass uses; part of the key so
// that changing them makes new previews.
inline constexpr std::string_view PREVIEW_CRF = "32";
inline constexpr std::string_view PREVIEW_PRESET = "ultrafast";

struct PreviewSource {
  std::string input_path;  // exactly as the front end sent it
  std::uint64_t size = 0;
  std::uint64_t modified_unix_secs = 0;
  std::optional<std::string> video_codec;
  bool transport_stream = false;
};

// The hashed bytes: each text is closed by 0xFF, which UTF-8 never holds, so
// no length prefixes are needed; numbers are little-endian.
[[nodiscard]] std::string preview_key_message(const PreviewSource& source);

// SipHash-1-3 of the message with both keys zero.
[[nodiscard]] PreviewCacheKey preview_cache_key(const PreviewSource& source);

// Exactly 16 lower-case hexadecimal digits.
[[nodiscard]] std::string preview_key_hex(PreviewCacheKey key);

}  // namespace torvel
