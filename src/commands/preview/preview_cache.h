// How long a preview may be reused, and the removal of old ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/core/file_system.h"

namespace torvel {

// A file time: 100-nanosecond intervals since 1601-01-01 UTC. The age rules
// compare at this resolution.
using FileTicks = std::int64_t;

inline constexpr FileTicks TICKS_PER_SECOND = 10'000'000;
inline constexpr FileTicks UNIX_EPOCH_TICKS = 116'444'736'000'000'000;
// 48 hours: valid up to this age, removed once older.
inline constexpr FileTicks PREVIEW_MAX_AGE = 172'800 * TICKS_PER_SECOND;

// Saturates instead of overflowing for times far outside the calendar.
[[nodiscard]] FileTicks to_file_ticks(const FileTime& time);
[[nodiscard]] FileTicks wall_clock_now();
// Whole Unix seconds; 0 for every time before 1970.
[[nodiscard]] std::uint64_t filetime_to_unix_secs(FileTicks ticks);

// The age rules of a complete preview: not written in the future, at most
// 48 hours old, and not older than the source's last write.
[[nodiscard]] bool preview_is_fresh(FileTicks now, FileTicks source_modified, FileTicks preview_modified);

// A complete preview exists at `preview` (a regular file of any size: the
// passes rename it into place only once ffmpeg succeeded) and is fresh.
[[nodiscard]] bool preview_cache_valid(FileTicks source_modified, const std::filesystem::path& preview);

// Whether the clean-up removes a folder entry: a name that is valid UTF-8,
// begins "preview_" and ends ".mp4" (case included), last written more than
// 48 hours before now and not in the future.
[[nodiscard]] bool clean_up_removes(std::string_view name, FileTicks modified, FileTicks now);

// Never fails: entries that cannot be read or deleted are skipped.
void clean_old_previews(const std::filesystem::path& folder);

// Removes the partial previews and intermediates, of any source, that no
// running preview holds: what a killed or crashed program left. Never fails.
void remove_stale_preview_temporaries(const std::filesystem::path& folder);

}  // namespace torvel
