#include "platform/core/json_read.h"

#include <limits>
#include <utility>

namespace torvel::json_read {

namespace {

// A first pass over the text through the library's public event interface:
// it refuses to open a level beyond the limit, so the ordinary parse that
// follows never recurses deeper, and it keeps the text of a top-level "id"
// number.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool too_deep() const { return too_deep_; }
  std::optional<std::string>& raw_id() { return raw_id_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (id_next_) raw_id_ = text;
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    id_next_ = depth_ == 1 && name == "id";
    if (id_next_) raw_id_.reset();  // a repeated key: the last one counts
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  bool value() {
    id_next_ = false;
    return true;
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
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool id_next_ = false;
  bool too_deep_ = false;
  std::optional<std::string> raw_id_;
};

}  // namespace

std::string too_deep_error() { return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels"; }

std::expected<ParsedJson, std::string> parse_bounded(std::string_view text) {
  DepthCheck check;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &check);
  if (check.too_deep()) return std::unexpected(too_deep_error());
  if (!ok) return std::unexpected(std::string("malformed JSON"));
  ParsedJson parsed;
  parsed.value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.value.is_discarded()) return std::unexpected(std::string("malformed JSON"));
  parsed.raw_id = std::move(check.raw_id());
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
