/*
 * Serves the front end's embedded files. A page path becomes a list of candidate keys, and each is
 * matched exactly against the table. The first hit is Brotli-decompressed on the spot and given a
 * content type from its extension. Nothing is cached, so every request decompresses again. Raw
 * files skip decompression and come back as views over their stored bytes.
 */
#include "platform/core/embedded_assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace torvel {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t expected_size) {
  // The unique_ptr destroys the decoder on every return path, including failures.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(expected_size);
  const uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  // Output drains through a 64 KiB buffer. Each pass appends what the decoder wrote, and
  // NEEDS_MORE_OUTPUT loops for another pass over the remaining input.
  std::array<uint8_t, 65536> buffer;
  for (;;) {
    uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key) {
  for (const auto& entry : table.entries) {
    if (entry.key == key) return brotli_decompress({entry.bytes, entry.stored_size}, entry.file_size);
  }
  return std::nullopt;
}

std::optional<AssetResponse> lookup_page(const EmbeddedAssetTable& table, std::string_view path) {
  // Table keys start with '/'. For example, "about" tries "/about", "/about.html",
  // "/about/index.html", then "/index.html" as the last resort.
  auto with_slash = [](std::string candidate) { return candidate.starts_with('/') ? candidate : "/" + candidate; };
  std::vector<std::string> candidates;
  if (path.empty() || path == "/") {
    candidates.push_back("/index.html");
  } else {
    const std::string base(path);
    candidates = {with_slash(base), with_slash(base + ".html"), with_slash(base + "/index.html"), "/index.html"};
  }
  for (const auto& key : candidates) {
    if (auto bytes = get_asset(table, key)) return AssetResponse{key, std::move(*bytes), content_type_for(key)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name without a dot has an empty extension that matches no kind. The comparison is
  // case-sensitive, so "PNG" also falls through to octet-stream, while "a.tar.gz" yields "gz".
  const std::string extension = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
  struct Kind {
    const char* extension;
    const char* type;
  };
  static constexpr Kind kinds[] = {
      {"html", "text/html"},    {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"css", "text/css"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},         {"json", "application/json"}, {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"webp", "image/webp"},       {"woff2", "font/woff2"},
      {"txt", "text/plain"},    {"wasm", "application/wasm"},
  };
  for (const auto& kind : kinds) {
    if (extension == kind.extension) return kind.type;
  }
  return "application/octet-stream";
}

std::optional<std::string_view> embedded_raw_file(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const auto& file : files) {
    // The view points straight into the embedded bytes; nothing is copied.
    if (file.key == name) return std::string_view(reinterpret_cast<const char*>(file.bytes), file.stored_size);
  }
  return std::nullopt;
}

}  // namespace torvel
