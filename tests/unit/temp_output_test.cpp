// Temporaries of the jobs: exclusive, locked while held, moved into place
// without replacing anything, and removed by a later job once stale.
#include "utils/temp_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(TempOutput, IsCreatedExclusivelyUnderARecognisableName) {
  TempDir temp;
  write_file(temp / ".torvel-clip.mp4.part", "somebody else's");
  auto first = TempOutput::create(temp.path(), "clip", "mp4");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path(), temp / ".torvel-clip_2.mp4.part");
  auto second = TempOutput::create(temp.path(), "clip", "mp4");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->path(), temp / ".torvel-clip_3.mp4.part");
  EXPECT_EQ(read_file(temp / ".torvel-clip.mp4.part"), "somebody else's");
  EXPECT_TRUE(is_temp_output_name(first->path().filename().string()));
  for (const char* name : {"clip.mp4.part", "movie.mp4.part", ".torvel-", ".torvel-clip.mp4", "torvel-a.part"}) {
    EXPECT_FALSE(is_temp_output_name(name)) << name;
  }
  // A stem too long for the file system is shortened at a character.
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "\xC3\xA9";  // 200 bytes of "é"
  auto shortened = TempOutput::create(temp.path(), std::string(100, 'x') + stem, "mkv");
  ASSERT_TRUE(shortened) << shortened.error();
  EXPECT_LE(shortened->path().filename().string().size(), 255u);
  EXPECT_TRUE(shortened->path().filename().string().ends_with(".mkv.part"));
}

TEST(TempOutput, DroppedUnplacedItIsDeleted) {
  TempDir temp;
  fs::path path;
  {
    auto made = TempOutput::create(temp.path(), "clip", "mp4");
    ASSERT_TRUE(made);
    path = made->path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Removed meanwhile and taken by another job: the other job's file stays.
  auto made = TempOutput::create(temp.path(), "clip", "mp4");
  ASSERT_TRUE(made);
  fs::remove(made->path());
  write_file(made->path(), "another job's temporary");
  made->discard();
  EXPECT_EQ(read_file(path), "another job's temporary");
}

TEST(TempOutput, MovesIntoPlaceWithoutReplacingAnything) {
  TempDir temp;
  write_file(temp / "clip.mp4", "an earlier clip");
  fs::create_directories(temp / "clip_2.mp4");  // a folder takes the name too
  auto made = TempOutput::create(temp.path(), "clip", "mp4");
  ASSERT_TRUE(made);
  write_file(made->path(), "the new clip");
  auto placed = made->move_into_place(temp / "clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, temp / "clip_3.mp4");
  EXPECT_EQ(read_file(temp / "clip.mp4"), "an earlier clip");
  EXPECT_EQ(read_file(temp / "clip_3.mp4"), "the new clip");
  EXPECT_EQ(testing::folder_names(temp.path()), (std::vector<std::string>{"clip.mp4", "clip_2.mp4", "clip_3.mp4"}));
  made->discard();  // placed: nothing is deleted
  EXPECT_TRUE(fs::exists(temp / "clip_3.mp4"));

  auto second = TempOutput::create(temp.path(), "x", "mp4");
  ASSERT_TRUE(second);
  auto name_less = second->move_into_place(temp / ".mp4");
  ASSERT_TRUE(name_less);
  EXPECT_EQ(*name_less, temp / ".mp4");
}

TEST(TempOutput, StaleTemporariesGoAndHeldOnesStay) {
  TempDir temp;
  auto held = TempOutput::create(temp.path(), "running", "mp4");
  ASSERT_TRUE(held);
  write_file(temp / ".torvel-crashed.mp4.part", "left by a kill");
  write_file(temp / ".torvel-crashed.mkv.part", "left by a crash");
  write_file(temp / "clip.mp4.part", "a download in progress");
  write_file(temp / "clip.mp4", "a clip");
  // Held by another process: its lock counts as much as ours.
  write_file(temp / ".torvel-other.mp4.part", "another program's job");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open((temp / ".torvel-other.mp4.part").c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  remove_stale_temporaries(temp.path());
  EXPECT_EQ(
      testing::folder_names(temp.path()),
      (std::vector<std::string>{".torvel-other.mp4.part", ".torvel-running.mp4.part", "clip.mp4", "clip.mp4.part"}));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  remove_stale_temporaries(temp.path());  // its lock went with it
  EXPECT_EQ(testing::folder_names(temp.path()),
            (std::vector<std::string>{".torvel-running.mp4.part", "clip.mp4", "clip.mp4.part"}));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace torvel
