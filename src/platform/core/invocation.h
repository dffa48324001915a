// One command call of the front end, as the bridge hands it to the
// dispatcher, and the texts of the argument errors.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/core/json_read.h"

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
  App* app = nullptr;   // the invoking application (`invoking_app_handle`)
  Responder responder;  // called exactly once
};

inline void reply_invocation(Invocation& invocation, Reply reply) { invocation.responder(std::move(reply)); }

// A result as an answer: a value as its JSON, nothing as null, a failure as
// its text.
template <typename T>
[[nodiscard]] Reply reply_from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::json(nullptr);
  } else {
    return nlohmann::json(std::move(*result));
  }
}

// `respond` wrapped so that only its first call answers, whichever path or
// thread gives it.
[[nodiscard]] Responder answer_once(Responder respond);

// One call as the hosts receive it, a JSON object:
// {"id": N, "cmd": "NAME", "args": VALUE} or {..., "bytes": "BASE64"}.
struct CallRequest {
  nlohmann::json id;                  // null when absent
  std::optional<std::string> raw_id;  // as `json_read::ParsedJson`
  std::optional<std::string> cmd;     // nothing unless an object with a text "cmd"
  nlohmann::json args;                // null when absent
  std::optional<nlohmann::json> bytes;
};

// The reader's error (`json_read::too_deep_error()` or "malformed JSON")
// when `text` is no JSON.
[[nodiscard]] std::expected<CallRequest, std::string> parse_call_request(std::string_view text);

// "bytes" decoded, else "args", moved out of the request (a list of a
// hundred thousand paths is not copied); the error is "malformed bytes
// payload".
[[nodiscard]] std::expected<Payload, std::string> call_payload(CallRequest&& request);

[[nodiscard]] std::string command_not_found_error(std::string_view name);
[[nodiscard]] std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view detail);
[[nodiscard]] std::string missing_key_detail(std::string_view command, std::string_view key);
[[nodiscard]] std::string bytes_payload_detail(std::string_view command, std::string_view key);

// The payload's JSON; a bytes payload has no argument `key`.
[[nodiscard]] inline std::expected<const nlohmann::json*, std::string> json_arguments(std::string_view command,
                                                                                      std::string_view key,
                                                                                      const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload)) {
    return std::unexpected(invalid_args_error(key, command, bytes_payload_detail(command, key)));
  }
  return &std::get<nlohmann::json>(payload);
}

// Reads argument `key` of `command` as a T; the error is the whole rejection
// text.
template <typename T>
[[nodiscard]] std::expected<T, std::string> read_command_arg(std::string_view command, std::string_view key,
                                                             const Payload& payload) {
  auto arguments = json_arguments(command, key, payload);
  if (!arguments) return std::unexpected(arguments.error());
  const auto& json = **arguments;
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
  auto arguments = json_arguments(command, key, payload);
  if (!arguments) return std::unexpected(arguments.error());
  const auto& json = **arguments;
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
