/*
 * Tests the helpers behind the file picker. case_insensitive_pattern turns an extension into a
 * glob that matches in any letter case. read_open_dialog_options reads the picker options the
 * front end sends as JSON. take_automation_answer hands an automation run an answer scripted in a
 * file, and starting_folder picks the folder the dialog opens in. The GTK test asks a real
 * GtkFileFilter, so the patterns are judged by the chooser's own matcher. The automation test
 * works through an environment variable and a temporary file, and it unsets the variable at the
 * end so later tests see an ordinary run.
 */
#include "platform/core/dialogs.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "generated_locale.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

TEST(Dialogs, ExtensionFiltersMatchInAnyCase) {
  // Each ASCII letter becomes a bracket of its lower and upper form and digits stay as they are.
  // So m2ts gives [mM]2[tT][sS], and the leading *. ties it to the end of the name.
  const std::string pattern = case_insensitive_pattern("m2ts");
  EXPECT_EQ(pattern, "*.[mM]2[tT][sS]");
  for (const char* name : {"a.m2ts", "B.M2TS", "c.M2ts"}) EXPECT_EQ(fnmatch(pattern.c_str(), name, 0), 0) << name;
  // A shorter extension, a further suffix and a bare name without the dot all fail, because the
  // pattern needs the dot before the extension and nothing after it.
  for (const char* name : {"a.m2t", "a.m2ts.txt", "m2ts"}) EXPECT_NE(fnmatch(pattern.c_str(), name, 0), 0) << name;
}

// GTK sets the user's locale. Under a Turkish one toupper('i') is not 'I'
// (the capital is U+0130) and tolower('I') not 'i', yet ".AVI" files must
// still be offered; GTK's own filter is asked, as the chooser asks it.
TEST(Dialogs, ExtensionFiltersIgnoreTheLocale) {
  // The locale is switched for this test only; where the system lacks it, the test is skipped, not
  // failed.
  testing::ScopedLocale turkish("tr_TR.UTF-8");
  if (turkish.unavailable()) GTEST_SKIP() << *turkish.unavailable();
  if (std::toupper('i') == 'I') GTEST_SKIP() << "tr_TR.UTF-8 maps i to I here: nothing to show";
  struct Case {
    const char* extension;
    const char* pattern;
  };
  for (const Case c : {Case{"avi", "*.[aA][vV][iI]"}, Case{"AVI", "*.[aA][vV][iI]"}, Case{"mpeg", "*.[mM][pP][eE][gG]"},
                       Case{"m2ts", "*.[mM]2[tT][sS]"}, Case{"mkv", "*.[mM][kK][vV]"}}) {
    // Under the Turkish locale the result must equal the one from any other locale, so the helper
    // cannot rely on toupper or tolower; avi and AVI give the same pattern.
    EXPECT_EQ(case_insensitive_pattern(c.extension), c.pattern) << c.extension;
  }
  // A byte that is no ASCII letter is kept as it is.
  EXPECT_EQ(case_insensitive_pattern("\xC4\xB1"), "*.\xC4\xB1");

  GtkFileFilter* filter = gtk_file_filter_new();
  // gtk_file_filter_new returns a floating reference; sinking it gives the test the reference that
  // g_object_unref drops at the end.
  g_object_ref_sink(filter);
  for (const char* extension : {"mp4", "avi", "mkv"}) {
    gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
  }
  // Asks the filter by display name alone, and contains tells GTK which fields of info are filled
  // in.
  const auto offered = [&](const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info) != FALSE;
  };
  for (const char* name : {"clip.avi", "CLIP.AVI", "Clip.Avi", "a.aVI", "b.MKV", "c.Mp4"}) {
    EXPECT_TRUE(offered(name)) << name;
  }
  // Turkish's own i letters are other characters: no match.
  for (const char* name : {"clip.av\xC4\xB1", "CLIP.AV\xC4\xB0", "clip.txt", "avi"}) {
    EXPECT_FALSE(offered(name)) << name;
  }
  g_object_unref(filter);
}

// A folder picker and a video picker with one filter, written as the front end sends them, with
// camelCase keys such as canCreateDirectories.
TEST(Dialogs, OptionsOfTheFrontEndPickersAreRead) {
  auto folder = read_open_dialog_options(Json{{"directory", true},
                                              {"multiple", false},
                                              {"recursive", false},
                                              {"title", "Select Directory"},
                                              {"canCreateDirectories", true}});
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(folder->can_create_directories);
  EXPECT_EQ(folder->title, "Select Directory");

  auto videos =
      read_open_dialog_options(Json{{"multiple", true},
                                    {"title", "Select Video Files"},
                                    {"filters", {{{"name", "Video files"}, {"extensions", {"mp4", "mov", "avi"}}}}}});
  ASSERT_TRUE(videos);
  EXPECT_TRUE(videos->multiple);
  ASSERT_EQ(videos->filters.size(), 1u);
  EXPECT_EQ(videos->filters[0].extensions, (std::vector<std::string>{"mp4", "mov", "avi"}));

  // A null options value is accepted as no options, while filters given as a string rather than a
  // list of filter objects is refused.
  EXPECT_TRUE(read_open_dialog_options(nullptr));
  EXPECT_FALSE(read_open_dialog_options(Json{{"filters", "mp4"}}));
}

TEST(Dialogs, AnAutomationRunTakesTheScriptedAnswerOnce) {
  // The process id keeps this answer file apart from those of test processes running at the same
  // time.
  const auto path = std::filesystem::temp_directory_path() / ("dialog-answer-" + std::to_string(::getpid()) + ".json");
  ::setenv("TORVEL_AUTOMATION_DIALOG_ANSWER", path.c_str(), 1);
  std::ofstream(path) << R"(["/v/a.mp4", "/v/notes.txt"])";

  // An ordinary run never reads it.
  EXPECT_FALSE(take_automation_answer(false));
  // An ordinary run leaves the file where it is.
  EXPECT_TRUE(std::filesystem::exists(path));

  auto answer = take_automation_answer(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{"/v/a.mp4", "/v/notes.txt"}));
  // Taking the answer deletes the file, so a second take finds nothing and each scripted answer is
  // used once.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(take_automation_answer(true));

  // A JSON null is an answer of its own, distinct from having no answer.
  std::ofstream(path) << "null";
  answer = take_automation_answer(true);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());

  std::ofstream(path) << "not json";
  EXPECT_FALSE(take_automation_answer(true));
  // Content that does not parse gives no answer, and the file is deleted all the same.
  EXPECT_FALSE(std::filesystem::exists(path));
  ::unsetenv("TORVEL_AUTOMATION_DIALOG_ANSWER");
}

TEST(Dialogs, TheDialogAlwaysOpensInARealFolder) {
  testing::TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string videos = (dir / "videos").string();
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(videos);
  testing::write_file(dir / "videos" / "a.mp4", "x");
  struct Case {
    std::optional<std::string> default_path;
    std::string home;
    std::string folder;
  };
  // A folder is kept as given, trailing slash included. A file, or a missing last part, gives its
  // parent. Anything else falls back to home, and to / when home is missing or empty.
  const Case cases[] = {
      {videos, home, videos},
      {videos + "/", home, videos + "/"},
      {videos + "/a.mp4", home, videos},        // a file: its folder
      {videos + "/not-yet", home, videos},      // to be made: its folder
      {videos + "/no/such/place", home, home},  // nothing of it there
      {"videos", home, home},                   // relative: nothing to start from
      {"", home, home},
      {std::nullopt, home, home},
      {std::nullopt, (dir / "gone").string(), "/"},
      {std::nullopt, "", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starting_folder(c.default_path, c.home), c.folder) << c.default_path.value_or("(none)") << " " << c.home;
  }
}

}  // namespace
}  // namespace torvel
