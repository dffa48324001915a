/*
 * Reads JSON values into C++ types and, on a mismatch, returns a text such as "invalid type:
 * string \"x\", expected a boolean", built by describe and invalid_type.
 */
#include "platform/json_read.h"

#include <limits>

namespace torvel::json_read {

// Strings appear with their JSON quotes and escapes and numbers as dumped, while arrays and
// objects are named only by kind.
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
  // Any number passes, integers included, and is converted to double.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  out = value.get<double>();
  return {};
}

Result read(const Json& value, std::uint64_t& out) {
  // Unsigned values pass; a signed integer such as -1 gives "invalid value: integer `-1`, expected
  // u64", and any other type gives an "invalid type" text.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u64");
  }
  return std::unexpected(invalid_type(value, "u64"));
}

}  // namespace torvel::json_read
