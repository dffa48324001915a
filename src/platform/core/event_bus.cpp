/*
 * Checks an event name against a fixed character set before handing the name and payload to the
 * sink. A rejected name never reaches the sink.
 */
#include "platform/core/event_bus.h"

#include <algorithm>

namespace torvel {

bool is_valid_event_name(std::string_view name) {
  // An empty name fails, and so does "a.b", because of its dot.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::expected<void, std::string> EventBus::emit_event(std::string_view name, const nlohmann::json& payload) const {
  if (!is_valid_event_name(name)) {
    return std::unexpected("invalid event name `" + std::string(name) + "`");
  }
  sink_(std::string(name), payload);
  return {};
}

}  // namespace torvel
