// `UpdateService`: asks the release manifest whether a newer release exists
// and installs it over the program's own executable, reporting the download's
// progress. See docs/bridge.md for the commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/update_manifest.h"

namespace torvel {

struct PackagedContext;

inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxDownloadBytes = 128 * 1024 * 1024;

struct UpdateSettings {
  std::string endpoint;         // empty: this build never replaces itself
  std::string public_key;       // base64 of the minisign public-key file
  std::string current_version;  // the packaged version
  bool self_update = true;      // the build switch
  std::string ca_file;          // empty: the system's trust store
  std::filesystem::path executable;
  std::chrono::seconds io_timeout{30};
  std::chrono::milliseconds check_deadline{60000};
};

// The settings a build carries: endpoint, key, version, switch and trust
// store from the packaged context; `executable` as resolved at start-up.
[[nodiscard]] UpdateSettings update_settings_from(const PackagedContext& context, std::filesystem::path executable);

// What `check` found: the page's update record.
struct UpdateRecord {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  [[nodiscard]] nlohmann::json to_json() const;
};

// The limits of one download and install, the shipped ones by default.
struct DownloadLimits {
  // The body arrives at no less than this many bytes a second, averaged
  // over every `rate_window` of it.
  std::uint64_t min_rate = 16 * 1024;
  std::chrono::milliseconds rate_window = std::chrono::seconds(30);
  // The whole download, counted from its request.
  std::chrono::milliseconds deadline = std::chrono::minutes(30);
  // The downloaded program's answer to "--version".
  std::chrono::milliseconds trial_run = std::chrono::seconds(10);
};

// One progress message of a download: {"contentLength": N|null, "event":
// "Started"}, {"chunkLength": N, "event": "Progress"}, {"event": "Finished"}.
using UpdateProgressSink = std::function<void(const nlohmann::json& message)>;

class UpdateService {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `log` receives the one line that says why this installation is never
  // updated (standard error by default).
  explicit UpdateService(UpdateSettings settings, Log log = {});

  // Null when there is nothing to install, or when this installation cannot
  // replace itself (then no request is made). Blocks; any thread but the
  // event loop's.
  [[nodiscard]] std::expected<std::optional<UpdateRecord>, std::string> check();

  // Downloads the update `rid` of an earlier check, verifies it, runs it
  // once to ask its version and installs it over the executable. `on_event`
  // gets every message before this returns, from the calling thread. A rid
  // is used once; one install runs at a time. Blocks; any thread but the
  // event loop's.
  [[nodiscard]] std::expected<void, std::string> download_and_install(std::uint64_t rid,
                                                                      const UpdateProgressSink& on_event,
                                                                      const DownloadLimits& limits = {});

  [[nodiscard]] const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
  Log log_;
  std::mutex mutex_;
  std::map<std::uint64_t, AvailableUpdate> found_;
  std::uint64_t next_rid_ = 1;
  bool installing_ = false;
};

}  // namespace torvel
