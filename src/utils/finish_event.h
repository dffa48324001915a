// The one finish event of a long command.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utils/outcome.h"

namespace torvel {

class App;

// What a finish event reports.
struct FinishRecord {
  std::optional<std::string> job_id;  // the preview has none
  Ending ending = Ending::Failed;     // gives "ok" and "cancelled"
  std::chrono::steady_clock::time_point started;
  // Its members are added when it is an object ("error" or "path").
  nlohmann::json extra = nullptr;
};

// {"cancelled","elapsed_ms","job_id"?,"ok"} plus the members of `extra` when
// it is an object. Never fails towards the caller.
[[nodiscard]] nlohmann::json finish_payload(const std::optional<std::string>& job_id, Ending ending,
                                            std::chrono::steady_clock::duration elapsed, const nlohmann::json& extra);
void emit_finish_event(App& app, std::string_view event, const FinishRecord& record);

}  // namespace torvel
