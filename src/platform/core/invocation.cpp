#include "platform/core/invocation.h"

#include <memory>
#include <mutex>

namespace torvel {

using Json = nlohmann::json;

Responder answer_once(Responder respond) {
  auto once = std::make_shared<std::once_flag>();
  return
      [once, respond = std::move(respond)](Reply reply) { std::call_once(*once, [&] { respond(std::move(reply)); }); };
}

std::expected<CallRequest, std::string> parse_call_request(std::string_view text) {
  auto parsed = json_read::parse_bounded(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Json& message = parsed->value;
  CallRequest request;
  request.raw_id = std::move(parsed->raw_id);
  if (!message.is_object()) return request;
  if (auto id = message.find("id"); id != message.end()) request.id = std::move(*id);
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) request.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  if (auto bytes = message.find("bytes"); bytes != message.end()) request.bytes = std::move(*bytes);
  return request;
}

std::expected<Payload, std::string> call_payload(CallRequest&& request) {
  if (!request.bytes) return Payload(std::move(request.args));
  auto decoded = request.bytes->is_string() ? decode_base64(request.bytes->get<std::string>()) : std::nullopt;
  if (!decoded) return std::unexpected(std::string("malformed bytes payload"));
  return Payload(RawBytes{std::move(*decoded)});
}

std::optional<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string command_not_found_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace torvel
