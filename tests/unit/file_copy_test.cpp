// The durable copy and the same-file test.
#include <gtest/gtest.h>

#include "platform/core/file_system.h"
#include "temp_dir.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The destination starts with longer bytes. Matching the 300,000-byte source afterwards shows the
// copy truncates rather than overwriting only a prefix.
TEST(ConvertOutputFiles, CopyFileContents) {
  TempDir temp;
  const std::string bytes(300'000, 'v');
  write_file(temp / "source.mp4", bytes);
  write_file(temp / "out.part", "older, longer contents than the source's first bytes");
  ASSERT_TRUE(copy_file_contents(temp / "source.mp4", temp / "out.part"));
  EXPECT_EQ(read_file(temp / "out.part"), bytes);
  EXPECT_TRUE(flush_file(temp / "out.part"));
}

// Errors are the system text followed by "(os error N)". A missing destination is reported and not
// created.
TEST(ConvertOutputFiles, AFailedCopyGivesTheSystemMessage) {
  TempDir temp;
  write_file(temp / "out.part", "");
  auto missing = copy_file_contents(temp / "missing.mp4", temp / "out.part");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  write_file(temp / "source.mp4", "bytes");
  auto no_temp = copy_file_contents(temp / "source.mp4", temp / "gone.part");
  ASSERT_FALSE(no_temp);
  EXPECT_EQ(no_temp.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp / "gone.part"));  // never created by the copy
}

// Identity comes from the file system, not the path text: a .. detour and a hard link both match.
// A path with nothing behind it matches nothing.
TEST(ConvertOutputFiles, SameFileMeansSameDeviceAndInode) {
  TempDir temp;
  write_file(temp / "clip.mp4", "a");
  write_file(temp / "Clip.mp4", "a");
  fs::create_hard_link(temp / "clip.mp4", temp / "link.mp4");
  fs::create_directories(temp / "sub");
  EXPECT_TRUE(is_same_file(temp / "clip.mp4", temp / "clip.mp4"));
  EXPECT_TRUE(is_same_file(temp / "clip.mp4", temp / "sub" / ".." / "clip.mp4"));
  EXPECT_TRUE(is_same_file(temp / "clip.mp4", temp / "link.mp4"));
  EXPECT_FALSE(is_same_file(temp / "clip.mp4", temp / "Clip.mp4"));  // letter case matters
  EXPECT_FALSE(is_same_file(temp / "clip.mp4", temp / "new.mp4"));   // no output yet
}

}  // namespace
}  // namespace torvel
