// A trial run of a downloaded release before it is installed: the one sure
// sign that a file will start as this program is that it does.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace torvel {

inline constexpr std::chrono::milliseconds kTrialRunLimit = std::chrono::seconds(10);

// Runs `program --version` (no shell, standard input at its end, an
// environment of PATH alone, killed after `limit`): it must exit 0 and print
// exactly `version` (one leading "v" of the manifest's text aside) and a
// line feed.
[[nodiscard]] std::expected<void, std::string> check_trial_run(const std::filesystem::path& program,
                                                               const std::string& version,
                                                               std::chrono::milliseconds limit = kTrialRunLimit);

}  // namespace torvel
