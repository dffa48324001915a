/*
 * Converts file times into 100-nanosecond ticks since 1601 and applies the age rules of previews.
 * Conversions saturate instead of overflowing. preview_cache_valid reads a preview's metadata and
 * checks it against the wall clock, and clean_old_previews judges each folder entry by its own
 * time. Leftover temporaries are handed to remove_unheld_temporaries with the name test of the
 * preview files.
 */
#include "commands/preview/preview_cache.h"

#include <chrono>
#include <limits>

#include "commands/preview/preview_files.h"
#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/temp_output.h"

namespace torvel {

namespace {

FileTicks ticks_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr FileTicks MAX_TICKS = std::numeric_limits<FileTicks>::max();
  constexpr FileTicks MIN_TICKS = std::numeric_limits<FileTicks>::min();
  FileTicks ticks = 0;
  // Example: 1 s and 150 ns give 10,000,000 + UNIX_EPOCH_TICKS + 1 ticks. The nanoseconds are
  // truncated to whole ticks, and an overflow saturates toward the sign of the seconds.
  if (__builtin_mul_overflow(seconds, TICKS_PER_SECOND, &ticks)) return seconds < 0 ? MIN_TICKS : MAX_TICKS;
  if (__builtin_add_overflow(ticks, UNIX_EPOCH_TICKS + nanoseconds / 100, &ticks)) {
    return seconds < 0 ? MIN_TICKS : MAX_TICKS;
  }
  return ticks;
}

// `later - earlier` without overflow, saturated.
FileTicks ticks_between(FileTicks earlier, FileTicks later) {
  FileTicks difference = 0;
  // An overflow in either direction counts as the largest gap, which the age rules treat as older
  // than PREVIEW_MAX_AGE.
  if (__builtin_sub_overflow(later, earlier, &difference)) return std::numeric_limits<FileTicks>::max();
  return difference;
}

}  // namespace

FileTicks to_file_ticks(const FileTime& time) { return ticks_from_unix(time.seconds, time.nanoseconds); }

FileTicks wall_clock_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The time is split into whole seconds and the remaining nanoseconds, so the same conversion as
  // file metadata applies.
  return ticks_from_unix(ns / 1'000'000'000, ns % 1'000'000'000);
}

std::uint64_t filetime_to_unix_secs(FileTicks ticks) {
  // Times before 1970 would give negative seconds, so they clamp to 0.
  if (ticks < UNIX_EPOCH_TICKS) return 0;
  return static_cast<std::uint64_t>((ticks - UNIX_EPOCH_TICKS) / TICKS_PER_SECOND);
}

bool preview_is_fresh(FileTicks now, FileTicks source_modified, FileTicks preview_modified) {
  // A preview dated after now fails first, so the age is never negative. One written 47 hours ago
  // after the source passes, and one written 49 hours ago fails.
  return preview_modified <= now && ticks_between(preview_modified, now) <= PREVIEW_MAX_AGE &&
         preview_modified >= source_modified;
}

bool preview_cache_valid(FileTicks source_modified, const std::filesystem::path& preview) {
  const FileTicks now = wall_clock_now();
  auto meta = file_metadata(preview);
  // A missing entry, an unreadable one or one that is not a regular file is never a valid cache.
  if (!meta || !meta->is_regular) return false;
  return preview_is_fresh(now, source_modified, to_file_ticks(meta->modified));
}

bool clean_up_removes(std::string_view name, FileTicks modified, FileTicks now) {
  if (!is_valid_utf8(name) || !name.starts_with(PREVIEW_PREFIX) || !name.ends_with(PREVIEW_SUFFIX)) return false;
  // Future-dated entries are kept rather than being judged by a negative age.
  if (modified > now) return false;
  return ticks_between(modified, now) > PREVIEW_MAX_AGE;
}

void clean_old_previews(const std::filesystem::path& folder) {
  const FileTicks now = wall_clock_now();
  for (const FolderEntry& entry : list_folder(folder)) {
    // The entry's own times: a link is judged, and removed, as the link.
    if (clean_up_removes(entry.name, to_file_ticks(entry.modified), now)) delete_file(folder / entry.name);
  }
}

void remove_stale_preview_temporaries(const std::filesystem::path& folder) {
  remove_unheld_temporaries(folder, is_preview_temporary_name);
}

}  // namespace torvel
