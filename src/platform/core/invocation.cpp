/*
 * Turns one request line into a call and supplies the reply plumbing. parse_call_request pulls id,
 * cmd, args and bytes out of the parsed object. call_payload prefers the base64-decoded bytes over
 * the args. answer_once wraps a responder so it runs one time. The remaining functions build the
 * fixed error texts that the dispatcher and argument readers return.
 */
#include "platform/core/invocation.h"

#include <memory>
#include <mutex>

#include "platform/core/base64.h"

namespace torvel {

using Json = nlohmann::json;

Responder answer_once(Responder respond) {
  // The flag is shared through the shared_ptr, so all copies of the returned responder together
  // answer at most once.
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
  // Valid JSON that is not an object still yields a request. It has no cmd, so the host answers it
  // as malformed instead of as a parse failure.
  if (!message.is_object()) return request;
  if (auto id = message.find("id"); id != message.end()) request.id = std::move(*id);
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) request.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  if (auto bytes = message.find("bytes"); bytes != message.end()) request.bytes = std::move(*bytes);
  return request;
}

std::expected<Payload, std::string> call_payload(CallRequest&& request) {
  if (!request.bytes) return Payload(std::move(request.args));
  // Bytes win when both fields are present. A bytes field that is not a string fails just like bad
  // base64 does.
  auto decoded = request.bytes->is_string() ? decode_base64(request.bytes->get<std::string>()) : std::nullopt;
  if (!decoded) return std::unexpected(std::string("malformed bytes payload"));
  return Payload(RawBytes{std::move(*decoded)});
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
