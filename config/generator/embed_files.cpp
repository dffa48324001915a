// Build-time generator: turns files into a C++ table of byte arrays, each
// optionally compressed as one brotli stream, so the program carries them
// inside itself.
//
//   embed_files --out FILE.cpp --function NAME [--brotli] [--key-root DIR] FILE...
//   embed_files --out FILE.cpp --function NAME [--brotli] --dir DIR
//
// Keys are the files' paths relative to --key-root with a leading "/"
// (or the bare file name without --key-root). --dir takes every file below
// DIR, found when the generator runs (a front end's build names its files
// only when it runs), keyed relative to DIR.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> brotli_compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string c_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int usage() {
  std::fprintf(stderr,
               "usage: embed_files --out FILE.cpp --function NAME [--brotli] [--key-root DIR] FILE...\n"
               "       embed_files --out FILE.cpp --function NAME [--brotli] --dir DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, function;
  std::optional<std::filesystem::path> key_root;
  bool compress = false;
  std::optional<std::filesystem::path> dir;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (arg == "--function" && i + 1 < argc) {
      function = argv[++i];
    } else if (arg == "--key-root" && i + 1 < argc) {
      key_root = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--brotli") {
      compress = true;
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      files.emplace_back(arg);
    }
  }
  if (out_path.empty() || function.empty()) return usage();
  if (dir) {
    if (key_root || !files.empty()) return usage();
    std::error_code error;
    if (!std::filesystem::is_directory(*dir, error)) {
      std::fprintf(stderr, "embed_files: no folder %s\n", dir->c_str());
      return 1;
    }
    for (std::filesystem::recursive_directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) files.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "embed_files: cannot list %s: %s\n", dir->c_str(), error.message().c_str());
      return 1;
    }
    // A stable order, so an unchanged folder gives an unchanged table.
    std::sort(files.begin(), files.end());
    key_root = dir;
  }

  std::ostringstream code;
  code << "// Generated at build time by embed_files; do not edit.\n"
       << "#include \"embedded_files.h\"\n\nnamespace torvel {\n\nnamespace {\n\n";
  std::vector<std::string> entries;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto path = std::filesystem::absolute(files[n]).lexically_normal();
    auto data = read_file(path);
    if (!data) {
      std::fprintf(stderr, "embed_files: cannot read %s\n", path.c_str());
      return 1;
    }
    const std::size_t original_size = data->size();
    if (compress) {
      data = brotli_compress(*data);
      if (!data) {
        std::fprintf(stderr, "embed_files: cannot compress %s\n", path.c_str());
        return 1;
      }
    }
    std::string key = key_root ? "/" + path.lexically_relative(*key_root).generic_string() : path.filename().string();
    code << "const unsigned char file_" << n << "[] = {";
    for (std::size_t i = 0; i < data->size(); ++i) {
      if (i % 24 == 0) code << "\n ";
      code << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*data)[i])) << ',';
    }
    // An empty file still needs one element for the array to be valid.
    if (data->empty()) code << " 0";
    code << "\n};\n\n";
    entries.push_back("    {" + c_string_literal(key) + ", file_" + std::to_string(n) + ", " +
                      std::to_string(data->size()) + ", " + std::to_string(original_size) + "},\n");
  }
  code << "}  // namespace\n\nstd::span<const EmbeddedFile> " << function << "() {\n";
  if (entries.empty()) {
    code << "  return {};\n";
  } else {
    code << "  static const EmbeddedFile entries[] = {\n";
    for (const auto& entry : entries) code << entry;
    code << "  };\n  return entries;\n";
  }
  code << "}\n\n}  // namespace torvel\n";

  const std::string text = code.str();
  // Rewrite only on change, so an unchanged table does not rebuild its users.
  if (auto existing = read_file(out_path); existing && *existing == text) return 0;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
