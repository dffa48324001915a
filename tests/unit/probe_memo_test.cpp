// Probe results kept while a file stays the same, and read again as soon as
// it is not.
#include "utils/probe_memo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "utils/content_length.h"
#include "utils/file_names.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int count_runs(const fs::path& args_file) {
  if (!fs::exists(args_file)) return 0;
  const std::string text = testing::read_file(args_file);
  int runs = 0;
  for (std::size_t pos = 0; (pos = text.find("--\n", pos)) != std::string::npos; pos += 3) ++runs;
  return runs;
}

std::string probe_script(const fs::path& log, const char* duration) {
  return "args-file " + log.string() + R"(
stdout {"format":{"duration":")" +
         duration +
         R"(","tags":{"creation_time":"2024-03-05T13:07:12Z"}},"streams":[{"codec_type":"video","codec_name":"h264"}]}
)";
}

class ProbeMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(video, "first contents");
    tools.script("ffprobe", probe_script(log, "10.0"));
  }

  double probed_duration() {
    auto probe = remembered_probe(app.app(), video);
    EXPECT_TRUE(probe) << probe.error();
    return probe ? probe->duration_s : -1;
  }

  // The kernel stamps times from a clock that moves in ticks of a few
  // milliseconds; a change within one tick could not be told apart.
  static void next_tick() { std::this_thread::sleep_for(20ms); }

  testing::TempDir temp;
  testing::FakeTools tools{temp / "tools"};
  testing::TestApp app{tools.dir()};
  fs::path video = temp / "in.mp4";
  fs::path log = temp / "probe-args";
};

TEST_F(ProbeMemoTest, AnUnchangedFileIsProbedOnce) {
  EXPECT_EQ(probed_duration(), 10.0);
  EXPECT_EQ(probed_duration(), 10.0);
  EXPECT_EQ(probed_duration(), 10.0);
  EXPECT_EQ(count_runs(log), 1);
}

// Each way a file can change under its name; the probe after it gives what
// ffprobe says now.
TEST_F(ProbeMemoTest, AChangedIdentityIsProbedAgain) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& video);
  };
  const Case cases[] = {
      {"touched",
       [](const fs::path& v) {
         timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         ASSERT_EQ(::utimensat(AT_FDCWD, v.c_str(), times, 0), 0);
       }},
      {"rewritten in place, same size, same last-write time",
       [](const fs::path& v) {
         struct stat before {};
         ASSERT_EQ(::stat(v.c_str(), &before), 0);
         const std::string same_size(static_cast<std::size_t>(before.st_size), 'z');
         testing::write_file(v, same_size);
         timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, v.c_str(), times, 0), 0);
       }},
      {"replaced by a rename",
       [](const fs::path& v) {
         const fs::path other = v.parent_path() / "other.mp4";
         testing::write_file(other, testing::read_file(v));
         fs::rename(other, v);
       }},
  };
  EXPECT_EQ(probed_duration(), 10.0);
  int runs = 1;
  const char* durations[] = {"11.0", "12.0", "13.0"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    tools.script("ffprobe", probe_script(log, durations[i]));
    next_tick();
    cases[i].change(video);
    EXPECT_EQ(probed_duration(), std::stod(durations[i]));
    EXPECT_EQ(probed_duration(), std::stod(durations[i]));
    EXPECT_EQ(count_runs(log), ++runs);
  }
}

TEST_F(ProbeMemoTest, AFailureIsNotRemembered) {
  tools.script("ffprobe", "args-file " + log.string() + "\nstderr busy\nexit 1\n");
  auto failed = remembered_probe(app.app(), video);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ffprobe failed: busy\n");
  tools.script("ffprobe", probe_script(log, "10.0"));
  EXPECT_EQ(probed_duration(), 10.0);
  EXPECT_EQ(count_runs(log), 2);
}

// Every field of the record comes back as it was probed.
TEST_F(ProbeMemoTest, AHitGivesTheWholeRecord) {
  tools.script("ffprobe", "args-file " + log.string() + R"(
stdout {"format":{"duration":"4.5"},"streams":[{"codec_type":"video","codec_name":"hevc"},{"codec_type":"audio","codec_name":"opus"}]}
)");
  auto first = remembered_probe(app.app(), video);
  auto second = remembered_probe(app.app(), video);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(count_runs(log), 1);
  EXPECT_EQ(second->duration_s, 4.5);
  EXPECT_EQ(second->video_codec, "hevc");
  EXPECT_EQ(second->audio_codec, "opus");
  EXPECT_EQ(format_file_timestamp(second->creation_time), format_file_timestamp(first->creation_time));
}

// ffprobe as the probe of a 10 s file and, for the packet listing, the
// given lines.
std::string probe_and_listing_script(const fs::path& log, const fs::path& listing_log,
                                     const std::vector<std::string>& listing) {
  const std::string probe = "[!packet=pts_time,dts_time,duration_time,pos] ";
  const std::string list = "[packet=pts_time,dts_time,duration_time,pos] ";
  std::string script =
      probe + "args-file " + log.string() + "\n" + probe +
      R"(stdout {"format":{"duration":"10.0"},"streams":[{"codec_type":"video","codec_name":"h264"}]})" + "\n" + list +
      "args-file " + listing_log.string() + "\n";
  for (const auto& line : listing) script += list + line + "\n";
  return script;
}

// Packets of 2 s, a jump, then 1 s: 3 s of content.
const std::vector<std::string> three_seconds = {"stdout 1.0,1.0,1.0", "stdout 2.0,2.0,1.0", "stdout 100.0,100.0,1.0"};
// 1 s, a jump, 1 s.
const std::vector<std::string> two_seconds = {"stdout 1.0,1.0,1.0", "stdout 200.0,200.0,1.0"};

class ContentLengthMemoTest : public ProbeMemoTest {
 protected:
  void SetUp() override { testing::write_file(ts, "first contents"); }

  // The duration a job goes by: the probe's, or the content's where the
  // timestamps jump.
  double measured() {
    auto probe = remembered_probe(app.app(), ts);
    EXPECT_TRUE(probe) << probe.error();
    if (!probe) return -1;
    (void)measure_by_content(app.app(), ts, *probe);
    return probe->duration_s;
  }

  fs::path ts = temp / "in.ts";
  fs::path listing_log = temp / "listing-args";
};

TEST_F(ContentLengthMemoTest, AnUnchangedStreamIsListedOnceAndAChangedOneAgain) {
  tools.script("ffprobe", probe_and_listing_script(log, listing_log, three_seconds));
  EXPECT_EQ(measured(), 3.0);
  EXPECT_EQ(measured(), 3.0);
  EXPECT_EQ(count_runs(listing_log), 1);
  EXPECT_EQ(count_runs(log), 1);

  tools.script("ffprobe", probe_and_listing_script(log, listing_log, two_seconds));
  next_tick();
  testing::write_file(ts, "other contents");
  EXPECT_EQ(measured(), 2.0);
  EXPECT_EQ(measured(), 2.0);
  EXPECT_EQ(count_runs(listing_log), 2);
  EXPECT_EQ(count_runs(log), 2);
}

// A listing that fails is made again next time; one without any time is
// an answer like another and is kept.
TEST_F(ContentLengthMemoTest, AFailedListingIsNotRememberedAnEmptyOneIs) {
  tools.script("ffprobe", probe_and_listing_script(log, listing_log, {"stderr busy", "exit 1"}));
  EXPECT_EQ(measured(), 10.0);
  tools.script("ffprobe", probe_and_listing_script(log, listing_log, {"stdout N/A,N/A,N/A"}));
  EXPECT_EQ(measured(), 10.0);
  EXPECT_EQ(measured(), 10.0);
  EXPECT_EQ(count_runs(listing_log), 2);
  EXPECT_EQ(count_runs(log), 1);
}

TEST(ProbeMemo, KeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  ProbeMemo memo(2);
  const FileIdentity same{.device = 1, .inode = 2, .size = 3, .modified_ns = 4, .changed_ns = 5};
  VideoProbe probe;
  probe.duration_s = 1;
  memo.remember("a", same, probe);
  probe.duration_s = 2;
  memo.remember("b", same, probe);
  ASSERT_TRUE(memo.find("a", same));  // a is now the most recent
  probe.duration_s = 3;
  memo.remember("c", same, probe);
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_FALSE(memo.find("b", same));
  EXPECT_EQ(memo.find("a", same)->duration_s, 1);
  EXPECT_EQ(memo.find("c", same)->duration_s, 3);
  // Another identity under a known path is a miss, and replaces the entry.
  FileIdentity changed = same;
  changed.changed_ns = 6;
  EXPECT_FALSE(memo.find("a", changed));
  memo.remember("a", changed, probe);
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_FALSE(memo.find("a", same));
  EXPECT_EQ(memo.find("a", changed)->duration_s, 3);
}

// A listing is kept beside the probe of its identity, and goes with it.
TEST(ProbeMemo, AListingGoesWithTheProbeOfTheSameIdentity) {
  ProbeMemo memo;
  const FileIdentity same{.device = 1, .inode = 2, .size = 3, .modified_ns = 4, .changed_ns = 5};
  FileIdentity changed = same;
  changed.modified_ns = 6;
  memo.remember_content_length("a", same, ContentLength{7.0, std::nullopt});
  EXPECT_FALSE(memo.find_content_length("a", same)) << "no probe to keep it beside";

  memo.remember("a", same, VideoProbe{});
  memo.remember_content_length("a", changed, ContentLength{7.0, std::nullopt});
  EXPECT_FALSE(memo.find_content_length("a", same)) << "listed under another identity";
  memo.remember_content_length("a", same, ContentLength{7.0, std::nullopt});
  EXPECT_EQ(memo.find_content_length("a", same)->seconds, 7.0);
  EXPECT_FALSE(memo.find_content_length("a", changed));

  memo.remember("a", same, VideoProbe{});
  EXPECT_EQ(memo.find_content_length("a", same)->seconds, 7.0) << "the same file probed again keeps it";
  memo.remember("a", changed, VideoProbe{});
  EXPECT_FALSE(memo.find_content_length("a", changed)) << "a changed file is listed again";
}

}  // namespace
}  // namespace torvel
