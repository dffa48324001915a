#include "platform/core/json_fast_parse.h"

#include <simdjson.h>

#include <string>

namespace torvel::json_read {

namespace {

using Json = nlohmann::json;
namespace dom = simdjson::dom;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A number token "-0" (not "-0.0" or "-0e1"): where a value can start, that
// is after "[", ",", ":" or nothing. The same letters inside a string may
// match too; such a text only takes the slower reader.
bool may_hold_negative_zero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    const auto after = at + 2;
    if (after < text.size() && (text[after] == '.' || text[after] == 'e' || text[after] == 'E')) continue;
    auto before = at;
    while (before > 0 && is_json_space(text[before - 1])) --before;
    if (before == 0) return true;
    const char c = text[before - 1];
    if (c == '[' || c == ',' || c == ':') return true;
  }
  return false;
}

// `depth`: the containers around `element`. False when the value goes deeper
// than `max_depth`.
bool copy(dom::element element, Json& out, std::size_t depth, std::size_t max_depth) {
  switch (element.type()) {
    case dom::element_type::ARRAY: {
      if (depth >= max_depth) return false;
      const dom::array array = element.get_array().value_unsafe();
      out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(array.size());
      for (const dom::element item : array) {
        if (!copy(item, items.emplace_back(), depth + 1, max_depth)) return false;
      }
      return true;
    }
    case dom::element_type::OBJECT: {
      if (depth >= max_depth) return false;
      out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      const dom::object object = element.get_object().value_unsafe();
      for (const dom::key_value_pair member : object) {
        // A repeated key: the last value stays, as with the other reader.
        if (!copy(member.value, members[std::string(member.key)], depth + 1, max_depth)) return false;
      }
      return true;
    }
    case dom::element_type::INT64: {
      // nlohmann keeps every number without a sign as unsigned.
      const std::int64_t number = element.get_int64().value_unsafe();
      if (number < 0) {
        out = Json(static_cast<Json::number_integer_t>(number));
      } else {
        out = Json(static_cast<Json::number_unsigned_t>(number));
      }
      return true;
    }
    case dom::element_type::UINT64:
      out = Json(static_cast<Json::number_unsigned_t>(element.get_uint64().value_unsafe()));
      return true;
    case dom::element_type::DOUBLE:
      out = Json(element.get_double().value_unsafe());
      return true;
    case dom::element_type::STRING:
      out = Json(std::string(element.get_string().value_unsafe()));
      return true;
    case dom::element_type::BOOL:
      out = Json(element.get_bool().value_unsafe());
      return true;
    case dom::element_type::NULL_VALUE:
      out = Json(nullptr);
      return true;
  }
  return false;
}

// A top-level "id" that is not an integer within 64 bits: its text is
// kept by the other reader.
bool has_fractional_id(dom::element root) {
  if (root.type() != dom::element_type::OBJECT) return false;
  const dom::object object = root.get_object().value_unsafe();
  for (const dom::key_value_pair member : object) {
    if (member.key == "id" && member.value.type() == dom::element_type::DOUBLE) return true;
  }
  return false;
}

}  // namespace

std::optional<Json> parse_fast(std::string_view text, std::size_t max_depth) {
  if (may_hold_negative_zero(text)) return std::nullopt;
  const simdjson::padded_string padded(text.data(), text.size());
  dom::parser parser;
  dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  if (has_fractional_id(root)) return std::nullopt;
  Json value;
  if (!copy(root, value, 0, max_depth)) return std::nullopt;
  return value;
}

}  // namespace torvel::json_read
