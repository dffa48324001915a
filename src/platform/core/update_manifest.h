// The decision on a release manifest: the server's answer and the JSON it
// holds, against the packaged version and the configured key. Pure: no
// network, no files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/minisign.h"
#include "platform/core/semver.h"

namespace torvel {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct NoUpdate {};

struct AvailableUpdate {
  std::string version;  // the manifest's text, as the page shows it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  MinisignSignature signature;  // already checked against the key and the version
};

using ManifestDecision = std::variant<NoUpdate, AvailableUpdate>;

struct ManifestAnswer {
  unsigned status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
};

[[nodiscard]] std::string server_answered_text(unsigned status, std::string_view reason);

// The steps in their order: status, JSON object, version, newer than
// `current`, platforms, the linux-x86_64 entry, its signature. Failures are
// the texts the page shows.
[[nodiscard]] std::expected<ManifestDecision, std::string> decide_manifest(const ManifestAnswer& answer,
                                                                           const SemVer& current,
                                                                           const MinisignPublicKey& key);

}  // namespace torvel
