/*
 * Tests the parts that turn times and names into output paths: RFC 3339 parsing and local time,
 * shifting a local time by seconds, and the yy-mm-dd_HH-MM timestamp. It also covers sanitized and
 * byte-limited names, reserving a free path on disk, and the file: form of media arguments. Time
 * tests set TZ through LocalZone, so results do not depend on the machine's zone. Path tests use a
 * fresh temporary folder and check both the returned path and what is left on disk.
 */
#include "utils/file_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "long_names.h"
#include "platform/core/text.h"
#include "temp_dir.h"
#include "test_media.h"
#include "utils/date_time.h"
#include "utils/tool_paths.h"

namespace torvel {
namespace {

// Sets TZ for its lifetime and calls tzset so conversions see the change. The destructor restores
// the earlier TZ, or unsets it if there was none. Nested instances unwind in reverse order.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The offset is subtracted to reach UTC, so 15:07:12+01:00 and 09:37:12-04:30 both give 14:07:12Z.
// T and Z may be lowercase, digits past the ninth fraction digit are cut, and :60 becomes the next
// second. Blanks, missing seconds or offset, an empty fraction, impossible dates or times and
// one-digit offset hours are rejected.
TEST(Rfc3339, TableOfTexts) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
    std::uint32_t nanos = 0;
  };
  const std::vector<Case> cases = {
      {"2024-03-05T14:07:12.000000Z", 1709647632},
      {"2024-03-05T15:07:12+01:00", 1709647632},
      {"2024-03-05T09:37:12-04:30", 1709647632},
      {"2024-03-05t14:07:12z", 1709647632},
      {"2024-03-05T14:07:12.5Z", 1709647632, 500000000},
      {"2024-03-05T14:07:12.1234567891Z", 1709647632, 123456789},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2016-12-31T23:59:60Z", 1483228800},
      {" 2024-03-05T14:07:12Z", std::nullopt},
      {"2024-03-05T14:07:12Z ", std::nullopt},
      {"2024-03-05 14:07:12Z", std::nullopt},
      {"2024-03-05T14:07:12", std::nullopt},
      {"2024-03-05T14:07:12.Z", std::nullopt},
      {"2024-03-05T14:07Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T14:07:12+1:00", std::nullopt},
      {"2024-03-05T14:07:12+01:60", std::nullopt},
      {"2024/03/05 14:07", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto instant = parse_rfc3339(c.text);
    ASSERT_EQ(instant.has_value(), c.seconds.has_value());
    if (instant) {
      EXPECT_EQ(instant->unix_seconds, *c.seconds);
      EXPECT_EQ(instant->nanoseconds, c.nanos);
    }
  }
}

// The offset follows the zone's rule at the given instant, so one zone gives two offsets across
// the year. Nanoseconds pass through.
TEST(LocalTime, OffsetIsTheOneInForceAtTheInstant) {
  LocalZone zone("Europe/Berlin");
  EXPECT_EQ(to_local(Instant{1709647632, 0}).utc_offset_seconds, 3600);  // March: winter time
  EXPECT_EQ(to_local(Instant{1720000000, 0}).utc_offset_seconds, 7200);  // July: summer time
  LocalZone utc("UTC");
  EXPECT_EQ(to_local(Instant{1720000000, 5}).utc_offset_seconds, 0);
  EXPECT_EQ(to_local(Instant{1720000000, 5}).nanoseconds, 5u);
}

// The value's own offset sets the wall time: 1709644079 is 13:07:59 UTC, so +3600 gives 14:07 and
// -14 h gives the previous day's 23:07. Seconds and nanoseconds are dropped, never rounded into
// the minute. The year keeps two digits, so each case here is 14 characters.
TEST(FileTimestamp, WrittenInTheValuesOwnLocalTime) {
  LocalZone zone("America/New_York");  // the offset in force now must not matter
  struct Case {
    LocalDateTime value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1709644079, 0, 3600}, "24-03-05_14-07"},  // 2024-03-05 13:07:59 UTC at +01:00
      {{1709644079, 999999999, 0}, "24-03-05_13-07"},
      {{1709644079, 0, -14 * 3600}, "24-03-04_23-07"},
      {{1709644079, 0, 5 * 3600 + 1800}, "24-03-05_18-37"},
      {{946684800, 0, 0}, "00-01-01_00-00"},   // 2000
      {{1230768000, 0, 0}, "09-01-01_00-00"},  // 2009
      {{0, 0, -3600}, "69-12-31_23-00"},
      {{4102444799, 0, 0}, "99-12-31_23-59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_file_timestamp(c.value), c.text) << c.value.unix_seconds << " " << c.value.utc_offset_seconds;
    EXPECT_EQ(format_file_timestamp(c.value).size(), 14u);
  }
}

TEST(FileTimestamp, ShiftedLocalTimes) {
  constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const LocalDateTime start{1709644079, 123, 3600};
  struct Case {
    const char* name;
    LocalDateTime start;
    double seconds;
    MicrosRounding rounding;
    std::int64_t unix_seconds;
    std::uint32_t nanoseconds;
  };
  using enum MicrosRounding;
  // The shift is taken in whole microseconds, truncated or rounded half away from zero, and added
  // while keeping the start's 123 ns. So 90.5 s gives 500,000,123, and -0.0000006 rounds to -1 µs,
  // borrowing a second for 999,999,123. NaN moves nothing. Results are held between year 1 and
  // year 9999, with 0 ns at those limits.
  const Case cases[] = {
      {"whole and fractional seconds", start, 90.5, TowardZero, 1709644169, 500'000'123},
      {"a quarter", start, 0.25, HalfAwayFromZero, 1709644079, 250'000'123},
      {"backwards over a second", start, -0.25, TowardZero, 1709644078, 750'000'123},
      {"not a number moves nothing", start, nan, HalfAwayFromZero, 1709644079, 123},
      {"six tenths of a microsecond truncated", start, 0.0000006, TowardZero, 1709644079, 123},
      {"six tenths of a microsecond rounded", start, 0.0000006, HalfAwayFromZero, 1709644079, 1'123},
      {"minus six tenths rounded", start, -0.0000006, HalfAwayFromZero, 1709644078, 999'999'123},
      {"just below a microsecond truncated", start, 0.0000009, TowardZero, 1709644079, 123},
      {"absurd length: the last second", start, 1e300, TowardZero, kLast, 0},
      {"infinity: the last second", start, inf, HalfAwayFromZero, kLast, 0},
      {"absurd backwards: the first second", start, -1e300, HalfAwayFromZero, kFirst, 0},
      {"a start before year 1 still moves from itself", {kFirst - 10, 0, 0}, 20, TowardZero, kFirst + 10, 0},
      {"a start before year 1 stays held", {kFirst - 10, 0, 0}, 5, TowardZero, kFirst, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start is moved before any holding: 10 s before kFirst plus 20 s lands on kFirst + 10.
    // Plus 5 s ends before year 1 and is held at kFirst.
    const LocalDateTime moved = shifted_local_time(c.start, c.seconds, c.rounding);
    EXPECT_EQ(moved.unix_seconds, c.unix_seconds);
    EXPECT_EQ(moved.nanoseconds, c.nanoseconds);
    // The offset in force at the resulting instant, not the start's own.
    EXPECT_EQ(moved.utc_offset_seconds, to_local(Instant{c.unix_seconds, 0}).utc_offset_seconds);
  }
  // A name's minutes come from the moved local time.
  const LocalDateTime utc{1709644079, 0, 0};
  // 13:07:59 plus 90.5 s is 13:09:29.5, and the name keeps only the minute.
  const LocalDateTime later = shifted_local_time(utc, 90.5, MicrosRounding::TowardZero);
  EXPECT_EQ(format_file_timestamp(LocalDateTime{later.unix_seconds, later.nanoseconds, 0}), "24-03-05_13-09");
}

TEST(Sanitize, TableOfNames) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a:b/c*?.mp4", "a-b-c--.mp4"},
      {"\"<>\\|", "-----"},
      {"   ", ""},
      {" clip ", "clip"},
      {"a\tb", "a\tb"},
      {"\xE2\x80\x83name\xC2\xA0", "name"},  // Unicode blanks at the ends
      {"..", ".."},
      {"caf\xC3\xA9:1", "caf\xC3\xA9-1"},
      {"ctrl\x01", "ctrl\x01"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    EXPECT_LE(sanitize_file_name(c.in).size(), c.in.size());
  }
}

// Stems in several scripts, near and past the 255-byte limit of a name once
// "_N" and ".mp4" are added.
struct LongStem {
  const char* label;
  std::string stem;
  bool fits_whole;  // stem + ".mp4" is 255 bytes or less
};

// The static vector lives for the process, so &c - long_stems().data() gives each stem's index.
// 251 ASCII bytes plus ".mp4" is exactly 255; 252 is one over.
const std::vector<LongStem>& long_stems() {
  static const std::vector<LongStem> stems = {
      {"ASCII, 251 bytes", std::string(251, 'a'), true},
      {"ASCII, 252 bytes", std::string(252, 'a'), false},
      {"ASCII, 300 bytes", std::string(300, 'n'), false},
      {"accented, 251 bytes", testing::repeated(testing::kAccented, 125) + "a", true},
      {"accented, 252 bytes", testing::repeated(testing::kAccented, 126), false},
      {"accented, odd start", "a" + testing::repeated(testing::kAccented, 140), false},
      {"CJK, 249 bytes", testing::repeated(testing::kCjk, 83), true},
      {"CJK, 252 bytes", testing::repeated(testing::kCjk, 84), false},
      {"CJK, 300 bytes", testing::repeated(testing::kCjk, 100), false},
      {"emoji, 252 bytes", testing::repeated(testing::kEmoji, 63), false},
      {"emoji after two bytes", "ab" + testing::repeated(testing::kEmoji, 70), false},
      {"mixed", testing::repeated("a" + testing::kAccented + testing::kCjk + testing::kEmoji, 30), false},
  };
  return stems;
}

// For each stem and number, both overloads must give the same name. It is cut to at most 255 bytes
// at a character boundary, so it stays valid UTF-8, and keeps _N (absent for 1) and the extension
// whole.
TEST(LongNames, CandidatesAreCutAtACharacterKeepingSuffixAndExtension) {
  const std::filesystem::path folder = "/videos/out";
  for (const auto& c : long_stems()) {
    SCOPED_TRACE(c.label);
    for (const int n : {1, 2, 10, 9999}) {
      SCOPED_TRACE(n);
      const std::string tail = n == 1 ? ".mp4" : "_" + std::to_string(n) + ".mp4";
      const std::string expected = testing::longest_fit(c.stem, tail);
      const auto by_parts = unique_name_candidate(folder, c.stem, "mp4", n);
      const auto by_wanted = unique_name_candidate(folder / (c.stem + ".mp4"), n);
      EXPECT_EQ(by_parts, folder / expected);
      EXPECT_EQ(by_wanted, folder / expected);
      const std::string name = by_parts.filename().string();
      EXPECT_LE(name.size(), 255u);
      EXPECT_TRUE(is_valid_utf8(name));
      EXPECT_TRUE(name.ends_with(tail));
      EXPECT_TRUE(c.stem.starts_with(name.substr(0, name.size() - tail.size())));
    }
    if (c.fits_whole) {
      EXPECT_EQ(unique_name_candidate(folder, c.stem, "mp4", 1), folder / (c.stem + ".mp4"));
    }
  }
  // A name without an extension keeps its suffix; a dot inside the cut
  // stem is not taken for the extension.
  const std::string dotted = std::string(200, 'd') + "." + std::string(100, 'e');
  // The name splits at its last dot, so the tail "_2." plus 100 e takes 103 bytes, leaving 152 d.
  // With ".mov" added, the inner dot stays in the stem and its first 251 bytes are kept. An empty
  // extension adds no dot: 300 x with "_3" keeps 253.
  EXPECT_EQ(unique_name_candidate(folder / dotted, 2),
            folder / (std::string(152, 'd') + "_2." + std::string(100, 'e')));
  EXPECT_EQ(unique_name_candidate(folder / (dotted + ".mov"), 1), folder / (dotted.substr(0, 251) + ".mov"));
  EXPECT_EQ(unique_name_candidate(folder, std::string(300, 'x'), "", 3), folder / (std::string(253, 'x') + "_3"));
}

// Each stem gets its own folder. The first call reserves the cut name, the wanted-path call finds
// it taken and gets _2, and exactly two entries remain.
TEST(LongNames, TheFileSystemTakesEveryReservedName) {
  testing::TempDir temp;
  for (const auto& c : long_stems()) {
    SCOPED_TRACE(c.label);
    const auto folder = temp / std::to_string(&c - long_stems().data());
    std::filesystem::create_directory(folder);
    auto first = reserve_unique_path(folder, c.stem, "mp4");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / testing::longest_fit(c.stem, ".mp4"));
    auto second = reserve_unique_path(folder / (c.stem + ".mp4"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, folder / testing::longest_fit(c.stem, "_2.mp4"));
    EXPECT_EQ(testing::folder_names(folder).size(), 2u);
  }
}

// Relative paths become absolute against the working directory, and every path gets a file:
// prefix, so a leading '-' or a colon stays part of the path. Other bytes pass unchanged.
TEST(MediaPathArg, EveryPathIsAnAbsoluteLocalFile) {
  testing::TempDir temp;
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(media_path_arg("-x.mp4"), "file:" + (cwd / "-x.mp4").string());
  EXPECT_EQ(media_path_arg("a:b.mp4"), "file:" + (cwd / "a:b.mp4").string());
  EXPECT_EQ(media_path_arg("/v/in file?.mp4"), "file:/v/in file?.mp4");
  EXPECT_EQ(media_path_arg("/v/\xFF.mp4"), "file:/v/\xFF.mp4");  // bytes kept, so the file still opens
}

class UniquePath : public ::testing::Test {
 protected:
  testing::TempDir temp;
  // The content "old" lets later checks see that a taken file was not touched.
  void touch(const std::string& name) { testing::write_file(temp / name, "old"); }
};

// The reserved name exists at once, empty. With clip.mp4 and clip_2.mp4 taken, the next call moves
// to clip_3.mp4.
TEST_F(UniquePath, FirstFreeCandidateIsReservedEmpty) {
  auto first = reserve_unique_path(temp.path(), "clip", "mp4");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, temp / "clip.mp4");
  EXPECT_EQ(std::filesystem::file_size(*first), 0u);

  touch("clip_2.mp4");
  auto third = reserve_unique_path(temp.path(), "clip", "mp4");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, temp / "clip_3.mp4");
  EXPECT_EQ(testing::read_file(temp / "clip_2.mp4"), "old");
}

// A dot at the very start does not begin an extension, so .mp4 becomes .mp4_2. A trailing dot
// keeps an empty extension, giving clip_2., and a free wanted path is used as given.
TEST_F(UniquePath, WantedPathsSplitAtTheLastDot) {
  struct Case {
    std::string wanted, taken, expected;
  };
  const std::vector<Case> cases = {
      {"clip.final.MP4", "clip.final.MP4", "clip.final_2.MP4"},
      {".mp4", ".mp4", ".mp4_2"},
      {"clip.", "clip.", "clip_2."},
      {"noext", "noext", "noext_2"},
  };
  for (const auto& c : cases) {
    touch(c.taken);
    auto path = reserve_unique_path(temp / c.wanted);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, temp / c.expected);
  }
  auto fresh = reserve_unique_path(temp / "fresh.mov");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, temp / "fresh.mov");
}

// Any existing entry counts as taken, including a folder or a link whose target is missing.
TEST_F(UniquePath, FoldersAndDanglingLinksAreTakenNames) {
  std::filesystem::create_directory(temp / "clip.mp4");
  std::filesystem::create_symlink(temp / "nowhere", temp / "clip_2.mp4");
  auto path = reserve_unique_path(temp.path(), "clip", "mp4");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, temp / "clip_3.mp4");
  EXPECT_FALSE(std::filesystem::exists(temp / "nowhere"));  // nothing written through the link
}

// A failed call stores its error text in its slot, so a failure shows in the set instead of being
// lost.
TEST_F(UniquePath, ConcurrentReservationsGetDistinctNames) {
  constexpr int kThreads = 16;
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto path = reserve_unique_path(temp.path(), "same", "mp4");
      names[i] = path ? path->filename().string() : "error: " + path.error();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_TRUE(distinct.contains("same.mp4"));
  EXPECT_TRUE(distinct.contains("same_16.mp4"));
}

TEST_F(UniquePath, AllCandidatesTakenFailsAndWritesNothing) {
  touch("full.mp4");
  for (int n = 2; n <= 9999; ++n) {
    const int fd = ::open((temp / ("full_" + std::to_string(n) + ".mp4")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto path = reserve_unique_path(temp.path(), "full", "mp4");
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().find("No free output file name"), std::string::npos) << path.error();
  EXPECT_NE(path.error().find("full_9999.mp4"), std::string::npos) << path.error();
  EXPECT_EQ(testing::read_file(temp / "full.mp4"), "old");
  EXPECT_FALSE(std::filesystem::exists(temp / "full_10000.mp4"));
}

// The error carries the system text for the missing folder.
TEST_F(UniquePath, MissingFolderFailsWithTheSystemMessage) {
  auto path = reserve_unique_path(temp / "missing", "clip", "mp4");
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().find("No such file or directory"), std::string::npos) << path.error();
}

}  // namespace
}  // namespace torvel
