// Names near and past the file system's 255-byte limit, in several scripts,
// and the name a file of such a stem is expected to get.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace torvel::testing {

inline const std::string kAccented = "\xC3\xA9";       // é, 2 bytes
inline const std::string kCjk = "\xE6\xBC\xA2";        // 漢, 3 bytes
inline const std::string kEmoji = "\xF0\x9F\x8E\xAC";  // 🎬, 4 bytes

// `character` `times` times over.
inline std::string repeated(const std::string& character, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += character;
  return text;
}

// As many whole characters of `stem` as fit before `tail` in 255 bytes,
// then the tail.
inline std::string longest_fit(const std::string& stem, const std::string& tail) {
  std::string kept;
  for (std::size_t pos = 0; pos < stem.size();) {
    const auto lead = static_cast<unsigned char>(stem[pos]);
    const std::size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (kept.size() + bytes + tail.size() > 255) break;
    kept += stem.substr(pos, bytes);
    pos += bytes;
  }
  return kept + tail;
}

}  // namespace torvel::testing
