#include <gtest/gtest.h>

#include "platform/local_file_protocol.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using testing::TempDir;

TEST(LocalFileProtocol, RangeHeaders) {
  struct Case {
    const char* header;
    bool satisfiable;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  };
  const Case cases[] = {
      {"bytes=0-99", true, std::pair{0u, 99u}},
      {"bytes=100-", true, std::pair{100u, 999u}},
      {"bytes=-100", true, std::pair{900u, 999u}},
      {"bytes=990-5000", true, std::pair{990u, 999u}},
      {"bytes=-5000", true, std::pair{0u, 999u}},
      {"bytes=1000-", false, std::nullopt},
      {"bytes=5-1", true, std::nullopt},        // malformed: the whole file
      {"bytes=0-1,5-6", true, std::nullopt},    // several ranges: the whole file
      {"items=0-1", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_range_header(c.header, 1000);
    ASSERT_EQ(parsed.has_value(), c.satisfiable) << c.header;
    if (!parsed) continue;
    ASSERT_EQ(parsed->has_value(), c.range.has_value()) << c.header;
    if (*parsed) {
      EXPECT_EQ((*parsed)->first, c.range->first) << c.header;
      EXPECT_EQ((*parsed)->last, c.range->second) << c.header;
    }
  }
  auto open_ended = parse_range_header("bytes=0-", 100u * 1024 * 1024);
  ASSERT_TRUE(open_ended && *open_ended);
  EXPECT_EQ((*open_ended)->last, 8u * 1024 * 1024 - 1) << "an open range is answered in parts";
}

TEST(LocalFileProtocol, OnlyFilesInsideTheFolderAreServedAfterResolvingLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "previews/sub");
  testing::write_file(dir / "previews/preview_a.mp4", "a");
  testing::write_file(dir / "previews/sub/b.mp4", "b");
  testing::write_file(dir / "outside.mp4", "o");
  std::filesystem::create_symlink(dir / "outside.mp4", dir / "previews/link.mp4");
  std::filesystem::create_symlink(dir / "previews", dir / "alias");
  const auto root = dir / "previews";
  EXPECT_TRUE(resolve_served_file(root, dir / "previews/preview_a.mp4"));
  EXPECT_TRUE(resolve_served_file(root, dir / "previews/sub/b.mp4"));
  EXPECT_TRUE(resolve_served_file(root, dir / "alias/preview_a.mp4")) << "a link into the folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "outside.mp4"));
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/link.mp4")) << "a link out of the folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/../outside.mp4"));
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/sub")) << "a folder";
  EXPECT_FALSE(resolve_served_file(root, dir / "previews/missing.mp4"));
  EXPECT_FALSE(resolve_served_file(dir / "previewsX", dir / "previews/preview_a.mp4"));
}

TEST(LocalFileProtocol, UrlsCarryThePerRunTokenAndTheEncodedPath) {
  TempDir dir;
  auto first = LocalFileProtocol::start(dir.path());
  auto second = LocalFileProtocol::start(dir.path());
  ASSERT_TRUE(first && second);
  const std::string url = (*first)->url_for("/tmp/a b%.mp4");
  EXPECT_TRUE(url.starts_with((*first)->origin() + "/"));
  EXPECT_TRUE(url.ends_with("/tmp/a%20b%25.mp4")) << url;
  const auto token_of = [](const std::string& u) { return u.substr(u.find('/', 8), 50); };
  EXPECT_NE(token_of(url), token_of((*second)->url_for("/tmp/a b%.mp4")));
}

}  // namespace
}  // namespace torvel
