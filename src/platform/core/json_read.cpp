#include "platform/core/json_read.h"

#include <limits>
#include <utility>

#include "platform/core/json_fast_parse.h"

namespace torvel::json_read {

namespace {

// The texts the quick reader leaves (json_fast_parse.h) take one pass
// through nlohmann's public event interface: it builds the value the
// ordinary parse would, refuses to open a level beyond the limit (so nothing
// deeper is ever built), and keeps the text of a top-level "id" number.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(Json& root) : root_(root) {}

  bool too_deep() const { return too_deep_; }
  std::optional<std::string>& raw_id() { return raw_id_; }

  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t number) override { return value(number); }
  bool number_unsigned(number_unsigned_t number) override { return value(number); }
  bool number_float(number_float_t number, const string_t& text) override {
    if (id_next_) raw_id_ = text;
    return value(number);
  }
  // Copied, not moved: the reader keeps reusing its buffer's room.
  bool string(string_t& text) override { return value(text); }
  bool binary(binary_t& bytes) override { return value(std::move(bytes)); }
  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    id_next_ = open_.size() == 1 && name == "id";
    if (id_next_) raw_id_.reset();  // a repeated key: the last one counts
    // As the ordinary parse: a repeated key's last value stays.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  // Where the next value goes: the root, the end of the open array, or the
  // member whose key came last.
  template <typename Value>
  Json& place(Value&& item) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(item));
      return root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) return parent.emplace_back(std::forward<Value>(item));
    *member_ = Json(std::forward<Value>(item));
    return *member_;
  }
  template <typename Value>
  bool value(Value&& item) {
    id_next_ = false;
    place(std::forward<Value>(item));
    return true;
  }
  bool open(Json::value_t type) {
    id_next_ = false;
    if (open_.size() >= max_json_depth) {
      too_deep_ = true;
      return false;
    }
    // An open container gets no sibling before it closes, so its address
    // holds while it is on the stack.
    open_.push_back(&place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool id_next_ = false;
  bool too_deep_ = false;
  std::optional<std::string> raw_id_;
};

}  // namespace

std::string too_deep_error() { return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels"; }

std::expected<ParsedJson, std::string> parse_bounded(std::string_view text) {
  if (auto value = parse_fast(text, max_json_depth)) return ParsedJson{std::move(*value), std::nullopt};
  // nlohmann's reader takes a NUL byte for the end of the text, which JSON
  // never holds raw: what follows it would go unread.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("malformed JSON"));
  ParsedJson parsed;
  BoundedBuilder builder(parsed.value);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep()) return std::unexpected(too_deep_error());
  if (!ok) return std::unexpected(std::string("malformed JSON"));
  parsed.raw_id = std::move(builder.raw_id());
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

Result read(const Json& value, std::string_view& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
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

Result read(const Json& value, std::uint32_t& out) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    return {};
  }
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u32");
  }
  return std::unexpected(invalid_type(value, "u32"));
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
