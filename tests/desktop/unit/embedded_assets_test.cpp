/*
 * Tests the front-end files built into the program. Each table entry is a Brotli stream that
 * get_asset unpacks to the file's bytes, and lookup_page maps a request path to an entry through a
 * chain of fallbacks. content_type_for names the type from the extension, and brotli_decompress
 * refuses damaged input. The table is built once and shared through table().
 */
#include "platform/core/embedded_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace torvel {
namespace {

// Reads a file of the source tree whole, in binary, for a byte-for-byte comparison; a file that
// cannot be opened gives an empty string.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(TORVEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const EmbeddedAssetTable& table() {
  static const EmbeddedAssetTable assets{embedded_front_end_files()};
  return assets;
}

TEST(EmbeddedAssets, EntriesAreBrotliStreamsOfTheFiles) {
  auto script = get_asset(table(), "/assets/test-page.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, source_file("tests/desktop/page/assets/test-page.js"));
  for (const auto& entry : table().entries) {
    auto bytes = get_asset(table(), entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    // Each entry must unpack to its recorded file_size, which differs from stored_size, the length
    // of the compressed stream.
    EXPECT_EQ(bytes->size(), entry.file_size) << entry.key;
  }
}

TEST(EmbeddedAssets, PageLookupTriesThePathThenHtmlThenIndexThenTheEntryPage) {
  const std::string index = source_file("tests/desktop/page/index.html");
  struct Case {
    const char* path;
    const char* key;
  };
  // Lookup tries the path, then the path plus .html, then its index.html, and finally /index.html,
  // so routes of the front end get the entry page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index", "/index.html"},        // path + ".html"
      {"/assets", "/index.html"},       // no assets/index.html: the last fallback
      {"/cut-moments", "/index.html"},  // a route of the front end
      {"/icon.svg", "/icon.svg"},
      {"icon.svg", "/icon.svg"},     // a leading "/" is added
      {"/ICON.SVG", "/index.html"},  // keys match exactly, case included
  };
  for (const auto& c : cases) {
    auto page = lookup_page(table(), c.path);
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(page->key, c.key) << c.path;
  }
  EXPECT_EQ(lookup_page(table(), "/cut-moments")->bytes, index);
}

TEST(EmbeddedAssets, ContentTypesFollowTheFileKind) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-Bm6PZRwq.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index.css"), "text/css");
  EXPECT_EQ(content_type_for("/vite.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets.d/noextension"), "application/octet-stream");
}

TEST(EmbeddedAssets, DamagedStreamIsNotServed) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // The second argument is the expected unpacked size; bytes that are no valid stream give
  // nothing.
  EXPECT_FALSE(brotli_decompress(garbage, 10));
  const auto& first = table().entries.front();
  // Half of a real entry's stored bytes must be refused, not returned as a partial file.
  EXPECT_FALSE(brotli_decompress({first.bytes, first.stored_size / 2}, first.file_size)) << "a stream cut short";
}

}  // namespace
}  // namespace torvel
