#include "utils/finish_event.h"

#include "platform/core/app.h"

namespace torvel {

nlohmann::json finish_payload(const std::optional<std::string>& job_id, Ending ending,
                              std::chrono::steady_clock::duration elapsed, const nlohmann::json& extra) {
  // A start time in the future (only a caller's mistake) counts as no time.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const std::uint64_t elapsed_ms = nanos > 0 ? static_cast<std::uint64_t>(nanos) / 1'000'000 : 0;
  nlohmann::json payload = nlohmann::json::object();
  payload["ok"] = ending == Ending::Succeeded;
  payload["cancelled"] = ending == Ending::Cancelled;
  payload["elapsed_ms"] = elapsed_ms;
  if (job_id) payload["job_id"] = *job_id;
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) payload[key] = value;
  }
  return payload;
}

void emit_finish_event(App& app, std::string_view event, const FinishRecord& record) {
  const auto payload =
      finish_payload(record.job_id, record.ending, std::chrono::steady_clock::now() - record.started, record.extra);
  // The front end's answer to the command does not depend on this event.
  (void)app.events().emit_event(event, payload);
}

}  // namespace torvel
