#include "platform/core/json_read.h"

#include <limits>
#include <utility>

namespace torvel::json_read {

namespace {

// Builds the value as the library's own reader does, refusing to open a
// level beyond the limit, and keeps the text of a top-level "id" number.
class BoundedReader {
 public:
  explicit BoundedReader(Json& root) : dom_(root, false) {}

  bool too_deep() const { return too_deep_; }
  std::optional<std::string>& raw_id() { return raw_id_; }

  bool null() { return value(dom_.null()); }
  bool boolean(bool v) { return value(dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return value(dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    if (id_next_) raw_id_ = text;
    return value(dom_.number_float(v, text));
  }
  bool string(Json::string_t& v) { return value(dom_.string(v)); }
  bool binary(Json::binary_t& v) { return value(dom_.binary(v)); }
  bool start_object(std::size_t length) { return open() && dom_.start_object(length); }
  bool start_array(std::size_t length) { return open() && dom_.start_array(length); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(Json::string_t& name) {
    id_next_ = depth_ == 1 && name == "id";
    if (id_next_) raw_id_.reset();  // a repeated key: the last one counts
    return dom_.key(name);
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool value(bool kept) {
    id_next_ = false;
    return kept;
  }
  bool open() {
    id_next_ = false;
    if (depth_ >= max_json_depth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool id_next_ = false;
  bool too_deep_ = false;
  std::optional<std::string> raw_id_;
};

}  // namespace

std::string too_deep_error() { return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels"; }

std::expected<ParsedJson, std::string> parse_bounded(std::string_view text) {
  ParsedJson parsed;
  BoundedReader reader(parsed.value);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
  if (reader.too_deep()) return std::unexpected(too_deep_error());
  if (!ok) return std::unexpected(std::string("malformed JSON"));
  parsed.raw_id = std::move(reader.raw_id());
  return parsed;
}

bool deeper_than(const Json& value, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Result read(const Json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Result read(const Json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Result read(const Json& value, double& out) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  out = value.get<double>();
  return {};
}

Result read(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u64");
  }
  return std::unexpected(invalid_type(value, "u64"));
}

Result read(const Json& value, std::int32_t& out) {
  if (value.is_number_integer()) {
    const bool fits =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
            : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                  value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) return std::unexpected("invalid value: integer `" + value.dump() + "`, expected i32");
    out = static_cast<std::int32_t>(value.get<std::int64_t>());
    return {};
  }
  return std::unexpected(invalid_type(value, "i32"));
}

Result read(const Json& value, Json& out) {
  out = value;
  return {};
}

}  // namespace torvel::json_read
