// Broadcast of named events with a JSON payload to the front end.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace torvel {

// Delivers one event to every listener. Called from any thread; the host
// decides how the event reaches the page (a line on standard output, or the
// web view's main thread).
using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

class EventBus {
 public:
  explicit EventBus(EventSink sink) : sink_(std::move(sink)) {}

  // Event names are made of letters, digits, '-', '/', ':' and '_'.
  [[nodiscard]] std::expected<void, std::string> emit_event(std::string_view name, const nlohmann::json& payload) const;

 private:
  EventSink sink_;
};

[[nodiscard]] bool is_valid_event_name(std::string_view name);

}  // namespace torvel
