/*
 * Builds the fixed error texts for command calls; for example, invalid_args_error("path", "open",
 * "x") gives "invalid args `path` for command `open`: x".
 */
#include "platform/invocation.h"

namespace torvel {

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
