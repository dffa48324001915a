// Text helpers for tool output and paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// Decodes UTF-8, replacing every invalid sequence by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Unicode white space (the characters with the White_Space property).
[[nodiscard]] bool is_unicode_space(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// Every occurrence of `token` in `text` replaced by `value`, left to right;
// replaced text is not searched again.
[[nodiscard]] std::string replace_all(std::string text, std::string_view token, std::string_view value);

// The pieces between every two `separator`s, empty ones included ("a,,b":
// "a", "", "b"; "": one empty piece).
[[nodiscard]] std::vector<std::string_view> split_at(std::string_view text, char separator);

// The pieces separated by runs of Unicode white space; none is empty.
[[nodiscard]] std::vector<std::string_view> split_whitespace(std::string_view text);

// Lines without their "\n" (and a "\r" before it); a final newline ends the
// last line rather than starting an empty one.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// At most `max_bytes` of `text`, cut only between two UTF-8 characters.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace torvel
