// One command call of the front end, as the bridge hands it to the
// dispatcher, and the texts of the argument errors.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/json_read.h"

namespace torvel {

class App;

struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<nlohmann::json, RawBytes>;

using Reply = std::expected<nlohmann::json, std::string>;
using Responder = std::function<void(Reply)>;

struct Invocation {
  std::string cmd;
  Payload payload;
  App* app = nullptr;  // the invoking application (`invoking_app_handle`)
  Responder responder;  // called exactly once
};

inline void reply_invocation(Invocation& invocation, Reply reply) { invocation.responder(std::move(reply)); }

[[nodiscard]] std::string command_not_found_error(std::string_view name);
[[nodiscard]] std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view detail);
[[nodiscard]] std::string missing_key_detail(std::string_view command, std::string_view key);
[[nodiscard]] std::string bytes_payload_detail(std::string_view command, std::string_view key);

// Reads argument `key` of `command` as a T; the error is the whole rejection
// text.
template <typename T>
[[nodiscard]] std::expected<T, std::string> read_command_arg(std::string_view command, std::string_view key,
                                                             const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload)) {
    return std::unexpected(invalid_args_error(key, command, bytes_payload_detail(command, key)));
  }
  const auto& json = std::get<nlohmann::json>(payload);
  if (!json.is_object() || !json.contains(std::string(key))) {
    return std::unexpected(invalid_args_error(key, command, missing_key_detail(command, key)));
  }
  T value{};
  using json_read::read;  // records bring their own `read`, found by argument-dependent lookup
  if (auto result = read(json.at(std::string(key)), value); !result) {
    return std::unexpected(invalid_args_error(key, command, result.error()));
  }
  return value;
}

// An optional argument: a missing key, null, or a payload that is not an
// object all read as nothing.
template <typename T>
[[nodiscard]] std::expected<std::optional<T>, std::string> read_optional_command_arg(std::string_view command,
                                                                                     std::string_view key,
                                                                                     const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload)) {
    return std::unexpected(invalid_args_error(key, command, bytes_payload_detail(command, key)));
  }
  const auto& json = std::get<nlohmann::json>(payload);
  if (!json.is_object()) return std::optional<T>{};
  auto it = json.find(std::string(key));
  if (it == json.end()) return std::optional<T>{};
  std::optional<T> value;
  using json_read::read;
  if (auto result = read(*it, value); !result) {
    return std::unexpected(invalid_args_error(key, command, result.error()));
  }
  return value;
}

}  // namespace torvel
