// Files carried inside the executable, as generated at build time by
// config/generator/embed_files.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace torvel {

struct EmbeddedFile {
  std::string_view key;        // the URL path ("/index.html") or the file name
  const unsigned char* bytes;  // stored bytes: a brotli stream, or the file itself
  std::size_t stored_size;
  std::size_t file_size;       // size after decompression
};

// The front end's built files, each a brotli stream, keyed by URL path.
[[nodiscard]] std::span<const EmbeddedFile> embedded_front_end_files();

// Data files of the packaged configuration and the desktop host, stored
// uncompressed, keyed by file name.
[[nodiscard]] std::span<const EmbeddedFile> embedded_config_files();
[[nodiscard]] std::span<const EmbeddedFile> embedded_host_files();

}  // namespace torvel
