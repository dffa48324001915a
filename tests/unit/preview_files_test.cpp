/*
 * Checks how a source path becomes preview file names. preview_stem drops the directory and the
 * final extension, and utf8_prefix cuts text at a character boundary. The name builders add a
 * prefix, the key as 16 hex digits and a suffix to the stem.
 */
#include "commands/preview/preview_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/text.h"

namespace torvel {
namespace {

TEST(PreviewFiles, Stem) {
  // Only the last extension is removed, and a name that starts with a dot keeps that dot. A path
  // left with no usable stem falls back to video.
  const struct {
    const char* path;
    const char* stem;
  } cases[] = {
      {"/v/clip.mp4", "clip"},
      {"/v/clip.final.MP4", "clip.final"},
      {"/v/clip", "clip"},
      {"/v/.mp4", ".mp4"},
      {"/v/..mp4", "."},
      {"/v/clip.", "clip"},
      {"relative name.ts", "relative name"},
      {"/v/caf\xc3\xa9.mov", "caf\xc3\xa9"},
      {"/v/bad\xff.mp4", "video"},
      {"/", "video"},
      {"", "video"},
      {"/v/..", "video"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_stem(c.path), c.stem) << c.path;
}

TEST(PreviewFiles, Names) {
  EXPECT_EQ(preview_file_name("clip", 0xabc), "preview_clip_0000000000000abc.mp4");
  EXPECT_EQ(partial_preview_file_name("clip", 0xabc), "preview_clip_0000000000000abc.part.mp4");
  EXPECT_EQ(intermediate_file_name("clip", 0xabc), "intermediate_clip_0000000000000abc.mkv");
}

TEST(PreviewFiles, Utf8Prefix) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // A prefix of at most max bytes never ends inside a character. With max 3, "a" followed by the
  // three-byte euro stops after the a.
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a" + euro, 3, "a"},
      {"a" + euro, 4, "a" + euro},
      {euro + euro, 5, euro},
      {euro, 0, ""},
      {"\xf0\x9f\x8e\xac"
       "b",
       3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.expected) << c.text << " " << c.max;
}

// A very long name keeps every file's name within the 255-byte limit and
// stays valid UTF-8.
TEST(PreviewFiles, LongStemsAreShortenedAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xc3\xa9";  // 200 bytes
  name = "a" + name + name;                          // 401 bytes, odd so a cut lands mid-character
  const std::string stem = preview_stem("/v/" + name + ".mp4");
  EXPECT_LE(stem.size(), MAX_PREVIEW_STEM_BYTES);
  EXPECT_GE(stem.size(), MAX_PREVIEW_STEM_BYTES - 1);
  EXPECT_EQ(stem, name.substr(0, stem.size()));
  EXPECT_EQ(stem.size() % 2, 1u) << "cut between the two bytes of a character";
  for (const auto& file :
       {preview_file_name(stem, ~0ULL), partial_preview_file_name(stem, ~0ULL), intermediate_file_name(stem, ~0ULL)}) {
    EXPECT_LE(file.size(), 255u) << file;
  }
  // The fixed parts of the name set the limit. intermediate_ (13 bytes), one underscore, 16 hex
  // digits and .mkv add 34 bytes, and preview_ with .part.mp4 also adds 34. So a stem of
  // MAX_PREVIEW_STEM_BYTES that yields exactly 255 must be 221 bytes.
  EXPECT_EQ(intermediate_file_name(std::string(MAX_PREVIEW_STEM_BYTES, 'x'), 1).size(), 255u);
}

}  // namespace
}  // namespace torvel
