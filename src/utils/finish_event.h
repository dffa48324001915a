// The one finish event of a long command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvel {

class App;

// {"cancelled","elapsed_ms","job_id"?,"ok"} plus the members of `extra` when
// it is an object ("error" or "path"). Never fails towards the caller.
[[nodiscard]] nlohmann::json finish_payload(const std::optional<std::string>& job_id, bool ok, bool cancelled,
                                            std::chrono::steady_clock::duration elapsed, const nlohmann::json& extra);
void emit_finish_event(App& app, std::string_view event, const std::optional<std::string>& job_id, bool ok,
                       bool cancelled, std::chrono::steady_clock::time_point started,
                       const nlohmann::json& extra = nullptr);

}  // namespace torvel
