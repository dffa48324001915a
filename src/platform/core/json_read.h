// Reading typed values out of parsed JSON, with the reader's messages
// ("invalid type: integer `5`, expected a string", "missing field `x`").
// Records are read from an object by key, or from an array holding their
// values in declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace torvel::json_read {

using Json = nlohmann::json;
using Result = std::expected<void, std::string>;

// The deepest nesting of arrays and objects accepted from outside the
// program. Copying, writing and freeing a value recurse once per level, so a
// message nested a hundred thousand levels deep would end the process.
inline constexpr std::size_t max_json_depth = 256;

// "JSON nested deeper than 256 levels"
[[nodiscard]] std::string too_deep_error();

struct ParsedJson {
  Json value;
  // The exact text of the top-level member "id" when it is a number that the
  // parsed value cannot write back unchanged (beyond 64 bits, a fraction or
  // an exponent).
  std::optional<std::string> raw_id;
};

// Parses `text` without ever building a value deeper than `max_json_depth`;
// the error is `too_deep_error()` or "malformed JSON".
[[nodiscard]] std::expected<ParsedJson, std::string> parse_bounded(std::string_view text);

// True when `value` nests deeper than `limit` levels (iteratively).
[[nodiscard]] bool deeper_than(const Json& value, std::size_t limit);

// "integer `5`", "string \"a\"", "null", "map", ...
[[nodiscard]] std::string describe(const Json& value);
[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected);

[[nodiscard]] Result read(const Json& value, std::string& out);
// The text as it is held in `value`, valid while `value` is unchanged: a
// hundred thousand paths are read without a copy.
[[nodiscard]] Result read(const Json& value, std::string_view& out);
[[nodiscard]] Result read(const Json& value, bool& out);
[[nodiscard]] Result read(const Json& value, double& out);
[[nodiscard]] Result read(const Json& value, std::uint64_t& out);
// The numbers the program hands out (store, listener and callback ids) are
// 32 bits: a larger one is refused, never cut down to another id.
[[nodiscard]] Result read(const Json& value, std::uint32_t& out);
[[nodiscard]] Result read(const Json& value, std::int32_t& out);
// Any value, as it is.
[[nodiscard]] Result read(const Json& value, Json& out);

template <typename T>
[[nodiscard]] Result read(const Json& value, std::optional<T>& out);
template <typename T>
[[nodiscard]] Result read(const Json& value, std::vector<T>& out);

template <typename T>
Result read(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read(value, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <typename T>
Result read(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  out.clear();
  out.reserve(value.size());
  for (const auto& item : value) {
    T element{};
    if (auto r = read(item, element); !r) return r;
    out.push_back(std::move(element));
  }
  return {};
}

template <typename Record, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// Reads a record named `name` ("ConvertConfig") from `value`. Keys are tested
// in declared order, so the first missing one is named; unknown keys are
// ignored.
template <typename Record, typename... Fields>
[[nodiscard]] Result read_record(const Json& value, std::string_view name, Record& out, Fields... fields) {
  constexpr std::size_t count = sizeof...(Fields);
  if (value.is_object()) {
    Result result;
    auto one = [&](auto f) {
      if (!result) return;
      auto it = value.find(std::string(f.key));
      if (it == value.end()) {
        result = std::unexpected("missing field `" + std::string(f.key) + "`");
        return;
      }
      result = read(*it, out.*(f.member));
    };
    (one(fields), ...);
    return result;
  }
  if (value.is_array()) {
    if (value.size() != count) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                             std::string(name) + " with " + std::to_string(count) + " elements");
    }
    Result result;
    std::size_t index = 0;
    auto one = [&](auto f) {
      if (result) result = read(value[index], out.*(f.member));
      ++index;
    };
    (one(fields), ...);
    return result;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

}  // namespace torvel::json_read
