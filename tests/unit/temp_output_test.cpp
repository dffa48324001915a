// Temporaries of the jobs: exclusive, locked while held, moved into place
// without replacing anything, and removed by a later job once stale.
#include "utils/temp_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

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

// A stem too long for a final name: the temporary and the names it is moved
// to are shortened at a character, the "_N" and the extension kept whole.
TEST(TempOutput, ALongNameIsShortenedWhereverItGoes) {
  TempDir temp;
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "\xE6\xBC\xA2";  // 300 bytes of CJK
  const std::string kept = stem.substr(0, 249);          // 83 characters, then ".mp4" or "_2.mp4"
  const std::string shorter = stem.substr(0, 246);       // 82 characters, then "_10.mp4"
  std::vector<fs::path> placed;
  for (int i = 0; i < 10; ++i) {
    auto made = TempOutput::create(temp.path(), stem, "mp4");
    ASSERT_TRUE(made) << made.error();
    EXPECT_LE(made->path().filename().string().size(), 255u);
    write_file(made->path(), "clip " + std::to_string(i));
    auto moved =
        i % 2 == 0 ? made->move_into_place(temp / (stem + ".mp4")) : made->move_into_place(temp.path(), stem, "mp4");
    ASSERT_TRUE(moved) << moved.error();
    placed.push_back(*moved);
  }
  EXPECT_EQ(placed[0], temp / (kept + ".mp4"));
  EXPECT_EQ(placed[1], temp / (kept + "_2.mp4"));
  EXPECT_EQ(placed[9], temp / (shorter + "_10.mp4"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(read_file(placed[i]), "clip " + std::to_string(i));
  EXPECT_EQ(testing::folder_names(temp.path()).size(), 10u);  // no temporary left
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

// The program's end removes what its running jobs still hold, and only
// that: a placed output stays, and no job can make another temporary.
TEST(TempOutput, AClosedListRemovesTheHeldTemporariesAndTakesNoMore) {
  TempDir temp;
  TemporaryList list;
  auto held = TempOutput::create(temp.path(), "held", "mp4", &list);
  auto placed = TempOutput::create(temp.path(), "placed", "mp4", &list);
  auto discarded = TempOutput::create(temp.path(), "gone", "mp4", &list);
  auto unlisted = TempOutput::create(temp.path(), "other", "mp4");
  ASSERT_TRUE(held && placed && discarded && unlisted);
  ASSERT_TRUE(placed->move_into_place(temp / "placed.mp4"));
  discarded->discard();
  // A file of somebody else's that took the discarded one's name.
  write_file(temp / ".torvel-gone.mp4.part", "somebody else's");
  list.close_and_remove();
  EXPECT_EQ(testing::folder_names(temp.path()),
            (std::vector<std::string>{".torvel-gone.mp4.part", ".torvel-other.mp4.part", "placed.mp4"}));
  auto late = TempOutput::create(temp.path(), "late", "mp4", &list);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "The program is ending");
  EXPECT_EQ(testing::folder_names(temp.path()).size(), 3u);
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
    // Checked, not cast to void: with _FORTIFY_SOURCE g++ warns on the cast
    // as well (GCC bug 66425).
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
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

// Holds a lock on `path` in a child process until the returned pipe's write
// end is closed or the child is killed.
pid_t hold_in_child(const fs::path& path) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    // Checked, not cast to void: with _FORTIFY_SOURCE g++ warns on the cast
    // as well (GCC bug 66425).
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// A fixed name: a stale file under it is replaced by a new empty one, a link
// is removed rather than written through, and a file another process holds
// is left as it is until that process lets go.
TEST(TempOutput, AClaimedNameNeverTakesAFileFromItsHolder) {
  using namespace std::chrono_literals;
  TempDir temp;
  const fs::path name = temp / "preview_clip_0000000000000001.part.mp4";
  write_file(name, "left by a kill");
  {
    auto claimed = TempOutput::claim(name, 0s);
    ASSERT_TRUE(claimed) << claimed.error().text;
    EXPECT_EQ(claimed->path(), name);
    EXPECT_EQ(read_file(name), "");
    // Held now: a second claim, here or elsewhere, does not get it.
    auto again = TempOutput::claim(name, 100ms);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().held) << again.error().text;
    remove_unheld_temporaries(temp.path(), [](std::string_view) { return true; });
    EXPECT_TRUE(fs::exists(name));
    write_file(name, "the pass's bytes");
    ASSERT_TRUE(claimed->move_over(temp / "preview_clip_0000000000000001.mp4"));
  }
  EXPECT_EQ(testing::folder_names(temp.path()), std::vector<std::string>{"preview_clip_0000000000000001.mp4"});

  write_file(temp / "precious", "not to be written");
  fs::create_symlink(temp / "precious", name);
  {
    auto claimed = TempOutput::claim(name, 0s);
    ASSERT_TRUE(claimed) << claimed.error().text;
    EXPECT_FALSE(fs::is_symlink(name));
  }
  EXPECT_FALSE(fs::exists(name)) << "dropped unplaced, it is deleted";
  EXPECT_EQ(read_file(temp / "precious"), "not to be written");

  write_file(name, "another program's pass");
  const ino_t written = inode_of(name);
  const pid_t other = hold_in_child(name);
  auto refused = TempOutput::claim(name, 300ms);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held);
  EXPECT_NE(refused.error().text.find(name.string()), std::string::npos) << refused.error().text;
  EXPECT_EQ(read_file(name), "another program's pass");
  EXPECT_EQ(inode_of(name), written);

  // The holder ends during a longer wait: the claim then gets the name.
  std::thread ender([other] {
    std::this_thread::sleep_for(300ms);
    ::kill(other, SIGKILL);
  });
  auto waited = TempOutput::claim(name, 60s);
  ender.join();
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(read_file(name), "");

  fs::create_directories(temp / "folder.part.mp4");
  auto folder = TempOutput::claim(temp / "folder.part.mp4", 0s);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().held);
  EXPECT_TRUE(fs::is_directory(temp / "folder.part.mp4"));
}

}  // namespace
}  // namespace torvel
