/*
 * Tests the preview cache's time arithmetic and its file decisions: system times become 100 ns
 * file ticks offset by UNIX_EPOCH_TICKS, ticks become whole Unix seconds, a preview is judged
 * fresh against its source and the current time, and names and ages decide what clean-up removes.
 * Pure functions are checked against a fixed kNow. The file tests set real modification times
 * through set_age and then run clean_old_previews and preview_cache_valid against the wall clock.
 */
#include "commands/preview/preview_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_dir.h"

namespace torvel {
namespace {

using testing::TempDir;
using testing::write_file;

// A fixed present, 1,800,000,000 seconds after the Unix epoch in ticks, so boundary cases never
// depend on the clock.
constexpr FileTicks kNow = UNIX_EPOCH_TICKS + 1'800'000'000LL * TICKS_PER_SECOND;

// Ticks before the epoch, negative ones included, give 0, and part seconds are truncated: one tick
// short of a full second is still 0.
TEST(PreviewCache, FiletimeToUnixSeconds) {
  const struct {
    FileTicks ticks;
    std::uint64_t seconds;
  } cases[] = {
      {-5, 0},
      {0, 0},
      {UNIX_EPOCH_TICKS - 1, 0},
      {UNIX_EPOCH_TICKS, 0},
      {UNIX_EPOCH_TICKS + TICKS_PER_SECOND - 1, 0},
      {UNIX_EPOCH_TICKS + TICKS_PER_SECOND, 1},
      {UNIX_EPOCH_TICKS + 1'700'000'000LL * TICKS_PER_SECOND + 9'999'999, 1'700'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(filetime_to_unix_secs(c.ticks), c.seconds) << c.ticks;
}

TEST(PreviewCache, FileTimesFromTheSystem) {
  EXPECT_EQ(to_file_ticks({0, 0}), UNIX_EPOCH_TICKS);
  // Nanoseconds are divided down to 100 ns ticks and truncated: 999,999,999 ns becomes 9,999,999
  // ticks.
  EXPECT_EQ(to_file_ticks({1, 999'999'999}), UNIX_EPOCH_TICKS + TICKS_PER_SECOND + 9'999'999);
  // Before 1970 the key hashes 0 as the time.
  EXPECT_EQ(filetime_to_unix_secs(to_file_ticks({-86400, 0})), 0u);
  // Far outside the calendar: saturated, never wrapped around.
  EXPECT_EQ(to_file_ticks({INT64_MAX / 2, 0}), INT64_MAX);
  EXPECT_EQ(to_file_ticks({INT64_MIN / 2, 0}), INT64_MIN);
}

// A preview must be no older than its source (equal counts), not later than now, and at most
// PREVIEW_MAX_AGE old inclusive; one tick past that age is stale. A preview at INT64_MIN stays
// stale even with an equal source.
TEST(PreviewCache, FreshnessBoundaries) {
  const struct {
    const char* what;
    FileTicks source;
    FileTicks preview;
    bool fresh;
  } cases[] = {
      {"just written", kNow - 100, kNow, true},
      {"exactly 48 hours old", kNow - PREVIEW_MAX_AGE - 1, kNow - PREVIEW_MAX_AGE, true},
      {"100 ns over 48 hours", kNow - PREVIEW_MAX_AGE - 2, kNow - PREVIEW_MAX_AGE - 1, false},
      {"written in the future", kNow - 100, kNow + 1, false},
      {"written before the source", kNow - 10, kNow - 11, false},
      {"written at the source's time", kNow - 10, kNow - 10, true},
      {"source far in the past", INT64_MIN, kNow - 1, true},
      {"preview at the dawn of time", INT64_MIN, INT64_MIN, false},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_is_fresh(kNow, c.source, c.preview), c.fresh) << c.what;
}

// Removal needs the lowercase preview_ prefix, the lowercase .mp4 ending and an age strictly past
// PREVIEW_MAX_AGE, so .part.mp4 files and the bare preview_.mp4 go while future-dated files and a
// name with an invalid UTF-8 byte stay.
TEST(PreviewCache, CleanUpDecision) {
  const FileTicks old = kNow - PREVIEW_MAX_AGE - 1;
  const struct {
    const char* name;
    FileTicks modified;
    bool removed;
  } cases[] = {
      {"preview_clip_0123456789abcdef.mp4", old, true},
      {"preview_clip_0123456789abcdef.part.mp4", old, true},
      {"preview_clip_0123456789abcdef.mp4", kNow - PREVIEW_MAX_AGE, false},
      {"preview_clip_0123456789abcdef.mp4", kNow + 1, false},
      {"preview_clip_0123456789abcdef.mp4", INT64_MIN, true},
      {"Preview_clip_0123456789abcdef.mp4", old, false},
      {"preview_clip_0123456789abcdef.MP4", old, false},
      {"intermediate_clip_0123456789abcdef.mkv", old, false},
      {"intermediate_clip_0123456789abcdef.mp4", old, false},
      {"preview_clip.mkv", old, false},
      {"preview_.mp4", old, true},
      {"preview_\xff.mp4", old, false},
      {"other.mp4", old, false},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_up_removes(c.name, c.modified, kNow), c.removed) << c.name;
}

// Sets access and modification times to now minus seconds_ago; a negative age dates the file in
// the future. AT_SYMLINK_NOFOLLOW dates a link itself, not its target, and a failed ASSERT leaves
// only this helper.
void set_age(const std::filesystem::path& path, std::int64_t seconds_ago) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PreviewCache, CleanUpRemovesOnlyOldPreviews) {
  TempDir dir;
  // 48 hours in seconds; the 60 s margins keep the run time of the test away from the boundary.
  const std::int64_t two_days = 172'800;
  const struct {
    const char* name;
    std::int64_t age;
    bool stays;
  } files[] = {
      {"preview_old_0000000000000001.mp4", two_days + 60, false},
      {"preview_young_0000000000000002.mp4", two_days - 60, true},
      {"preview_future_0000000000000003.mp4", -3600, true},
      {"intermediate_old_0000000000000004.mkv", two_days + 60, true},
      {"Preview_case_0000000000000005.mp4", two_days + 60, true},
      {"preview_case_0000000000000006.MP4", two_days + 60, true},
      {"notes.txt", two_days + 60, true},
  };
  for (const auto& f : files) {
    write_file(dir / f.name, "x");
    set_age(dir / f.name, f.age);
  }
  // A directory whose name and age both match is still kept.
  std::filesystem::create_directory(dir / "preview_folder_0000000000000007.mp4");
  set_age(dir / "preview_folder_0000000000000007.mp4", two_days + 60);
  // An old link is removed as the link; its target stays.
  write_file(dir / "target.bin", "y");
  std::filesystem::create_symlink(dir / "target.bin", dir / "preview_link_0000000000000008.mp4");
  set_age(dir / "preview_link_0000000000000008.mp4", two_days + 60);

  clean_old_previews(dir.path());

  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir / f.name), f.stays) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "preview_folder_0000000000000007.mp4"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "preview_link_0000000000000008.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "target.bin"));
}

// A missing folder raises nothing and is not created.
TEST(PreviewCache, CleanUpOfAMissingFolderIsSilent) {
  TempDir dir;
  clean_old_previews(dir / "absent");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(PreviewCache, ValidityOnRealFiles) {
  TempDir dir;
  const auto preview = dir / "preview_a_0000000000000001.mp4";
  // The epoch itself, so the source is older than any file written during the test.
  const FileTicks long_ago = UNIX_EPOCH_TICKS;
  EXPECT_FALSE(preview_cache_valid(long_ago, preview)) << "missing";

  // Any size counts once the file is in place: a still picture's preview is tiny.
  write_file(preview, "");
  EXPECT_TRUE(preview_cache_valid(long_ago, preview));
  write_file(preview, std::string(65'536, 'x'));
  EXPECT_TRUE(preview_cache_valid(long_ago, preview));

  // A source dated a minute ahead of the wall clock makes the existing preview older than its
  // source.
  EXPECT_FALSE(preview_cache_valid(wall_clock_now() + 60 * TICKS_PER_SECOND, preview)) << "source newer";
  set_age(preview, 172'800 + 60);
  EXPECT_FALSE(preview_cache_valid(long_ago, preview)) << "too old";
  set_age(preview, -60);
  EXPECT_FALSE(preview_cache_valid(long_ago, preview)) << "in the future";

  // A folder under a preview name is not a valid cache entry.
  std::filesystem::create_directory(dir / "preview_dir_0000000000000002.mp4");
  EXPECT_FALSE(preview_cache_valid(long_ago, dir / "preview_dir_0000000000000002.mp4")) << "a folder";
}

}  // namespace
}  // namespace torvel
