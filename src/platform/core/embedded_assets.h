// The front end's files inside the executable: lookup of a page request in
// `EmbeddedAssetTable`, decompressed on every request, with its content type.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "packaged_context.h"

namespace torvel {

struct AssetResponse {
  std::string key;  // the entry that answered ("/index.html")
  std::string bytes;
  std::string content_type;
};

// The stored stream of the entry whose key equals `key` exactly, fully
// decompressed; nothing when no key equals it. Any thread.
[[nodiscard]] std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key);

// Answers a page request for `path`: the path itself, path + ".html",
// path + "/index.html", then "index.html" (each with a leading "/"). An empty
// path or "/" asks for "index.html" at once. Nothing only when all fail.
[[nodiscard]] std::optional<AssetResponse> lookup_page(const EmbeddedAssetTable& table, std::string_view path);

// The content type of a file by its extension; module scripts run only
// when served as JavaScript.
[[nodiscard]] std::string content_type_for(std::string_view path);

// Brotli stream to bytes; nothing for a damaged stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                                           std::size_t expected_size);

// An embedded file stored uncompressed, by name (host scripts, icons).
[[nodiscard]] std::optional<std::string_view> embedded_raw_file(std::span<const EmbeddedFile> files,
                                                                std::string_view name);

}  // namespace torvel
