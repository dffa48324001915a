// Semantic versions (SemVer 2.0.0): parsing and precedence, the rule by which
// the updater tells whether a release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // kept, never compared
};

// "1.5.0", "1.5.0-rc.1+build.7"; one leading "v" is tolerated. Nothing for a
// text that is not a SemVer 2.0.0 version (leading zeros, empty identifiers,
// numbers beyond 64 bits, other characters).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// SemVer precedence: build metadata is ignored, so two versions that differ
// only there compare equal.
[[nodiscard]] std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

[[nodiscard]] inline bool semver_newer(const SemVer& candidate, const SemVer& current) {
  return semver_precedence(candidate, current) == std::strong_ordering::greater;
}

}  // namespace torvel
