/*
 * Tests SettingsStore and write_file_atomically. load turns a file name under the config folder
 * into a store id, and get, set, remove, save and reload act on that id. Changes stay in memory
 * until save writes them. The tests cover how an absent key differs from a stored null, file
 * permissions, name normalisation, and refusal of names that leave the folder. They also cover
 * folders, FIFOs, NUL bytes, symbolic links, malformed JSON and over-deep nesting, each of which
 * must end as an error value.
 */
#include "platform/core/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // get yields an optional inside the result: nullopt means the key is absent, which differs from
  // a stored JSON null.
  EXPECT_EQ(store.get(*rid, "analytics").value(), std::nullopt);
  // Stores JSON null itself, which must survive a save and reload as a present value.
  ASSERT_TRUE(store.set(*rid, "default-moment-length", nullptr));
  ASSERT_TRUE(store.set(*rid, "cut-moments", Json{{"format", "mp4"}}));
  ASSERT_TRUE(store.save(*rid));

  const auto file = dir / "config/config.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read and write the saved file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(testing::read_file(file)),
            (Json{{"cut-moments", {{"format", "mp4"}}}, {"default-moment-length", nullptr}}));

  SettingsStore reopened(dir / "config");
  auto again = reopened.load("config.json");
  ASSERT_TRUE(again);
  // After reloading from disk, the null still comes back as a present value and not as nullopt.
  EXPECT_EQ(reopened.get(*again, "default-moment-length").value(), std::optional<Json>(nullptr));
  EXPECT_EQ(reopened.get(*again, "missing").value(), std::nullopt);
  // remove tells whether the key existed, so a second remove of the same key gives false.
  EXPECT_TRUE(reopened.remove(*again, "cut-moments").value());
  EXPECT_FALSE(reopened.remove(*again, "cut-moments").value());
}

TEST(SettingsStore, SameNameGivesTheSameStoreAndUnsavedChangesStayInMemory) {
  TempDir dir;
  SettingsStore store(dir.path());
  auto first = store.load("auth.json");
  // "./auth.json" names the same file, so it must map to the same id and not open a second store.
  auto second = store.load("./auth.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE(store.set(*first, "k", 1));
  // set alone writes nothing to disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
  // reload rereads the file, and with no file on disk the unsaved key is dropped.
  ASSERT_TRUE(store.reload(*first));
  EXPECT_EQ(store.get(*first, "k").value(), std::nullopt);
  // An id never returned by load makes get fail instead of returning nullopt.
  EXPECT_FALSE(store.get(99, "k")) << "an unknown store";
}

TEST(SettingsStore, NamesOutsideTheConfigFolderAreRefused) {
  TempDir dir;
  SettingsStore store(dir.path());
  // Parent escapes, absolute paths and the empty name are all refused.
  for (const char* name : {"../x.json", "/etc/passwd", "a/../../x.json", ""}) {
    EXPECT_FALSE(store.load(name)) << name;
  }
  // A subfolder inside the config folder is allowed.
  EXPECT_TRUE(store.load("sub/settings.json"));
}

TEST(SettingsStore, FileThatIsNotAnObjectIsRefusedNotReplaced) {
  TempDir dir;
  testing::write_file(dir / "config.json", "[1, 2");
  SettingsStore store(dir.path());
  // A truncated array is neither an object nor valid JSON; load fails and the file keeps its
  // bytes.
  EXPECT_FALSE(store.load("config.json"));
  EXPECT_EQ(testing::read_file(dir / "config.json"), "[1, 2");
}

TEST(SettingsStore, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "deep/folder/x.json";
  // The missing folders deep/folder are created on the way.
  ASSERT_TRUE(write_file_atomically(file, "old", 0600));
  ASSERT_TRUE(write_file_atomically(file, "new", 0600));
  EXPECT_EQ(testing::read_file(file), "new");
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++count;
  // Only x.json remains after two writes, so no temporary file is left behind.
  EXPECT_EQ(count, 1u);
  // A parent that is a file: the error is reported, nothing is written.
  EXPECT_FALSE(write_file_atomically(file / "inside", "x", 0600));
  EXPECT_EQ(testing::read_file(file), "new");
}

// What a hostile or broken config folder holds ends as an error value,
// never as a blocked or ended program.
TEST(SettingsStore, FoldersFifosAndNulNamesAreRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  testing::write_file(dir / "a", "{\"cut\": 1}");
  SettingsStore store(dir.path());
  std::filesystem::create_directories(dir / "sub");
  // "." and "sub/." resolve to folders, just as the named folders do.
  for (const char* name : {".", "folder.json", "sub", "sub/."}) {
    auto rid = store.load(name);
    ASSERT_FALSE(rid) << name;
    EXPECT_NE(rid.error().find("not a regular file"), std::string::npos) << rid.error();
  }
  // Opened without blocking: no writer ever comes.
  auto fifo = store.load("fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();
  // "a\0.json" would otherwise read the file "a".
  auto nul = store.load(std::string_view("a\0.json", 8));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "invalid store path: the name contains a NUL byte");
  // get_store applies the same NUL check.
  EXPECT_FALSE(store.get_store(std::string_view("a\0.json", 8)));
}

// A linked store file is refused on load and never replaced by a save.
TEST(SettingsStore, LinkedStoreFilesAreRefusedAndLeftAlone) {
  TempDir dir;
  testing::write_file(dir / "target.json", "{\"k\": 1}");
  std::filesystem::create_symlink(dir / "target.json", dir / "config.json");
  SettingsStore store(dir.path());
  auto linked = store.load("config.json");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();

  // A link that appears after the load is not replaced by the save.
  auto rid = store.load("later.json");
  ASSERT_TRUE(rid);
  ASSERT_TRUE(store.set(*rid, "k", 2));
  // The link is created between load and save, and save must not write through it.
  std::filesystem::create_symlink(dir / "target.json", dir / "later.json");
  EXPECT_FALSE(store.save(*rid));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "later.json"));
  // The link target keeps its original content.
  EXPECT_EQ(testing::read_file(dir / "target.json"), "{\"k\": 1}");
}

TEST(SettingsStore, DeeplyNestedValuesAndFilesAreRefused) {
  TempDir dir;
  // deep(3) gives "[[[]]]", three nested arrays.
  auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  testing::write_file(dir / "deep.json", "{\"k\": " + deep(100000) + "}");
  // Inside the object, 255 arrays make 256 levels in all, which is just within the limit, while
  // deep.json far exceeds it.
  testing::write_file(dir / "fine.json", "{\"k\": " + deep(255) + "}");
  SettingsStore store(dir.path());
  auto refused = store.load("deep.json");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("JSON nested deeper than 256 levels"), std::string::npos) << refused.error();

  auto rid = store.load("fine.json");
  ASSERT_TRUE(rid) << rid.error();
  // What is set is saved one level down, and must load again.
  Json value = Json::array();
  // Starting from an empty array, 300 wraps give 301 nested arrays, above the limit even before
  // the object adds its level on save.
  for (int i = 0; i < 300; ++i) value = Json::array({std::move(value)});
  auto set = store.set(*rid, "k", value);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "JSON nested deeper than 256 levels");
  // The refused set leaves the loaded value untouched, so the saved file still loads.
  ASSERT_TRUE(store.save(*rid));
  SettingsStore reopened(dir.path());
  EXPECT_TRUE(reopened.load("fine.json"));
}

}  // namespace
}  // namespace torvel
