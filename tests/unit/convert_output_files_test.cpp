// The durable copy and the same-file test.
#include <gtest/gtest.h>

#include "commands/convert/output_files.h"
#include "temp_dir.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The output and its .part are reserved as empty files first. copy_into_place writes the 300,000
// bytes to the .part and renames it over the output, so the .part is gone afterwards.
TEST(ConvertOutputFiles, CopyIntoPlace) {
  TempDir temp;
  const std::string bytes(300'000, 'v');
  write_file(temp / "source.mp4", bytes);
  write_file(temp / "out.mp4", "");  // the reserved output
  write_file(temp / "out.mp4.part", "");
  ASSERT_TRUE(copy_into_place(temp / "source.mp4", temp / "out.mp4.part", temp / "out.mp4"));
  EXPECT_EQ(read_file(temp / "out.mp4"), bytes);
  EXPECT_FALSE(fs::exists(temp / "out.mp4.part"));
  EXPECT_TRUE(flush_to_disk(temp / "out.mp4"));
}

TEST(ConvertOutputFiles, AFailedCopyLeavesNoTemporaryFile) {
  TempDir temp;
  write_file(temp / "out.mp4", "");
  write_file(temp / "out.mp4.part", "");
  // A missing source fails with the OS error text. The .part is removed and the reserved output
  // stays empty.
  auto missing = copy_into_place(temp / "missing.mp4", temp / "out.mp4.part", temp / "out.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp / "out.mp4.part"));
  EXPECT_EQ(read_file(temp / "out.mp4"), "");

  // The rename onto a folder fails after the copy was written.
  write_file(temp / "source.mp4", "bytes");
  fs::create_directories(temp / "folder.mp4" / "inside");
  write_file(temp / "folder.part", "");
  // Renaming onto a directory that has content fails after the copy was written, and that .part is
  // still removed; the directory is left as it was.
  EXPECT_FALSE(copy_into_place(temp / "source.mp4", temp / "folder.part", temp / "folder.mp4"));
  EXPECT_FALSE(fs::exists(temp / "folder.part"));
  EXPECT_TRUE(fs::is_directory(temp / "folder.mp4" / "inside"));
}

// Paths match by device and inode: a hard link and a path through sub/.. match. A name differing
// only in letter case does not match, and neither does a file not yet created.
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
