/*
 * Builds the JSON settings object a page sees and splices it into the bridge script. It then
 * routes each page message. A platform command key passes the window's access check and runs with
 * JSON arguments. Any other name is allowed only from the application's own page and goes to the
 * app's dispatcher as an Invocation. Every outcome, including each parse or access failure, goes
 * through the one wrapped responder.
 */
#include "platform/core/ipc_bridge.h"

#include "platform/core/app.h"

namespace torvel {

namespace {
constexpr std::string_view settings_marker = "\"__TORVEL_BUILD_SETTINGS__\"";
}  // namespace

nlohmann::json page_build_settings(const FrontendBuildSettings& settings) {
  return {
      {"analyticsApiKey", settings.analytics_api_key},
      {"authApiBaseUrl", settings.auth_api_base_url},
      {"authClientId", settings.auth_client_id},
      {"websiteBaseUrl", settings.website_base_url},
  };
}

std::optional<std::string> bridge_script_with_settings(std::string_view script, const nlohmann::json& settings) {
  const auto at = script.find(settings_marker);
  // The marker must occur exactly once: none, or a second match after the first, yields nothing
  // rather than a half-filled script.
  if (at == std::string_view::npos || script.find(settings_marker, at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // A JSON string is a script string literal; ASCII only, so no line
  // separator can end it early.
  const std::string literal = nlohmann::json(settings.dump()).dump(-1, ' ', true);
  std::string out(script.substr(0, at));
  out += literal;
  out += script.substr(at + settings_marker.size());
  return out;
}

using Json = nlohmann::json;

void IpcBridge::handle_message(std::string_view message, const CallerContext& caller, Responder respond) {
  Responder answer = answer_once(std::move(respond));
  auto request = parse_call_request(message);
  if (!request) return answer(std::unexpected("malformed IPC message: " + request.error()));
  if (!request->cmd) return answer(std::unexpected(std::string("malformed IPC message")));
  const std::string& cmd = *request->cmd;

  if (auto key = parse_command_key(cmd)) {
    if (auto allowed = check_command_access(permissions_, cmd, caller); !allowed) {
      return answer(std::unexpected(allowed.error()));
    }
    // Platform commands only read the parsed args, so a base64 bytes body is refused before
    // anything runs.
    if (request->bytes) {
      return answer(std::unexpected(invalid_args_error("args", cmd, "platform commands take JSON arguments")));
    }
    return run_platform_command(services_, cmd, *key, request->args, std::move(answer));
  }

  // The back end's commands have no grant, but only our own pages may call.
  if (!caller.own_page) return answer(std::unexpected(not_allowed_by_acl_error(cmd)));
  auto payload = call_payload(std::move(*request));
  if (!payload) return answer(std::unexpected(payload.error()));
  Invocation invocation;
  invocation.cmd = cmd;
  invocation.app = services_.app;
  invocation.payload = std::move(*payload);
  invocation.responder = answer;
  if (!services_.app->dispatch(invocation)) answer(std::unexpected(command_not_found_error(cmd)));
}

}  // namespace torvel
