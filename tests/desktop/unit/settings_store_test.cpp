#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/settings_store.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using Json = nlohmann::json;
using testing::TempDir;

TEST(SettingsStore, AbsentAndStoredNullAreToldApartAndSurviveASave) {
  TempDir dir;
  SettingsStore store(dir / "config");
  auto rid = store.load("config.json");
  ASSERT_TRUE(rid) << rid.error();
  EXPECT_EQ(store.get(*rid, "analytics").value(), std::nullopt);
  ASSERT_TRUE(store.set(*rid, "default-moment-length", nullptr));
  ASSERT_TRUE(store.set(*rid, "cut-moments", Json{{"format", "mp4"}}));
  ASSERT_TRUE(store.save(*rid));

  const auto file = dir / "config/config.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(testing::read_file(file)),
            (Json{{"cut-moments", {{"format", "mp4"}}}, {"default-moment-length", nullptr}}));

  SettingsStore reopened(dir / "config");
  auto again = reopened.load("config.json");
  ASSERT_TRUE(again);
  EXPECT_EQ(reopened.get(*again, "default-moment-length").value(), std::optional<Json>(nullptr));
  EXPECT_EQ(reopened.get(*again, "missing").value(), std::nullopt);
  EXPECT_TRUE(reopened.remove(*again, "cut-moments").value());
  EXPECT_FALSE(reopened.remove(*again, "cut-moments").value());
}

TEST(SettingsStore, SameNameGivesTheSameStoreAndUnsavedChangesStayInMemory) {
  TempDir dir;
  SettingsStore store(dir.path());
  auto first = store.load("auth.json");
  auto second = store.load("./auth.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE(store.set(*first, "k", 1));
  EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
  ASSERT_TRUE(store.reload(*first));
  EXPECT_EQ(store.get(*first, "k").value(), std::nullopt);
  EXPECT_FALSE(store.get(99, "k")) << "an unknown store";
}

TEST(SettingsStore, NamesOutsideTheConfigFolderAreRefused) {
  TempDir dir;
  SettingsStore store(dir.path());
  for (const char* name : {"../x.json", "/etc/passwd", "a/../../x.json", ""}) {
    EXPECT_FALSE(store.load(name)) << name;
  }
  EXPECT_TRUE(store.load("sub/settings.json"));
}

TEST(SettingsStore, FileThatIsNotAnObjectIsRefusedNotReplaced) {
  TempDir dir;
  testing::write_file(dir / "config.json", "[1, 2");
  SettingsStore store(dir.path());
  EXPECT_FALSE(store.load("config.json"));
  EXPECT_EQ(testing::read_file(dir / "config.json"), "[1, 2");
}

TEST(SettingsStore, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "deep/folder/x.json";
  ASSERT_TRUE(write_file_atomically(file, "old", 0600));
  ASSERT_TRUE(write_file_atomically(file, "new", 0600));
  EXPECT_EQ(testing::read_file(file), "new");
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++count;
  EXPECT_EQ(count, 1u);
  // A parent that is a file: the error is reported, nothing is written.
  EXPECT_FALSE(write_file_atomically(file / "inside", "x", 0600));
  EXPECT_EQ(testing::read_file(file), "new");
}

}  // namespace
}  // namespace torvel
