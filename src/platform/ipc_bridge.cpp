/*
 * Carries the page's command calls into the program and fills in the settings the page's bridge
 * script starts with. handle_message wraps the responder so it fires once, then parses the
 * message. It sends names that parse as platform commands through the window's access check to
 * run_platform_command. Any other name is accepted only from the application's own page and goes
 * to the app's dispatcher as an Invocation.
 */
#include "platform/ipc_bridge.h"

#include <memory>
#include <mutex>

#include "platform/app.h"
#include "platform/headless_host.h"

namespace torvel {

namespace {
// The quotes are part of the marker, so only a quoted string placeholder in the script matches.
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

// The marker must occur exactly once; none or two give nothing. The settings are dumped to text
// and that text is dumped again as a JSON string, so the page gets a string it has to parse.
std::optional<std::string> bridge_script_with_settings(std::string_view script, const nlohmann::json& settings) {
  const auto at = script.find(settings_marker);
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
  // Exactly one answer, whichever path or thread gives it.
  auto once = std::make_shared<std::once_flag>();
  Responder answer = [once, respond = std::move(respond)](Reply reply) {
    std::call_once(*once, [&] { respond(std::move(reply)); });
  };
  auto parsed = json_read::parse_bounded(message);
  if (!parsed) return answer(std::unexpected("malformed IPC message: " + parsed.error()));
  Json& request = parsed->value;
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return answer(std::unexpected(std::string("malformed IPC message")));
  }
  const std::string cmd = request["cmd"].get<std::string>();

  if (auto key = parse_command_key(cmd)) {
    // Access is checked before the arguments, so a refused call gets the access error whatever it
    // carries.
    if (auto allowed = check_command_access(permissions_, cmd, caller); !allowed) {
      return answer(std::unexpected(allowed.error()));
    }
    // Platform commands reject a bytes payload instead of ignoring it.
    if (request.contains("bytes")) {
      return answer(std::unexpected(invalid_args_error("args", cmd, "platform commands take JSON arguments")));
    }
    return run_platform_command(services_, cmd, *key, request.value("args", Json()), std::move(answer));
  }

  // The back end's commands have no grant, but only our own pages may call.
  if (!caller.own_page) return answer(std::unexpected(not_allowed_by_acl_error(cmd)));
  Invocation invocation;
  invocation.cmd = cmd;
  invocation.app = services_.app;
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get<std::string>()) : std::nullopt;
    if (!decoded) return answer(std::unexpected(std::string("malformed bytes payload")));
    invocation.payload = RawBytes{std::move(*decoded)};
  } else {
    invocation.payload = request.value("args", Json());
  }
  // The dispatcher's copy shares the once flag with `answer`, so if both reply, only the first
  // reply goes out.
  invocation.responder = answer;
  if (!services_.app->dispatch(invocation)) answer(std::unexpected(command_not_found_error(cmd)));
}

}  // namespace torvel
