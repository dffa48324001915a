/*
 * Keeps JSON objects loaded from named files in a config folder, each under a numeric id, and
 * writes them back atomically. load resolves a name to a path inside the folder, then returns the
 * id already given to that path or reads the file under the next id. get, set, remove and clear
 * change only the in-memory object; reload reads the file again, and save replaces it through a
 * temporary file and a rename. Reading refuses links, FIFOs and other non-regular files, and a
 * missing file reads as an empty object.
 */
#include "platform/core/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/file_system.h"
#include "platform/core/json_read.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/unique_fd.h"

namespace torvel {

using Json = nlohmann::json;

std::expected<std::filesystem::path, std::string> resolve_store_path(const std::filesystem::path& folder,
                                                                     std::string_view name) {
  const std::filesystem::path relative(name);
  // The system would read such a name only up to its NUL byte: another file.
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid store path: the name contains a NUL byte");
  }
  if (name.empty() || relative.is_absolute()) {
    return std::unexpected("invalid store path `" + std::string(name) + "`: must be a name inside the config folder");
  }
  // Any ".." part is refused, even one that stays inside, such as "a/../b"; "." parts pass and
  // vanish in lexically_normal.
  for (const auto& part : relative) {
    if (part == "..") {
      return std::unexpected("invalid store path `" + std::string(name) + "`: must be a name inside the config folder");
    }
  }
  // Names that differ only in form, such as "a//b" and "a/./b", give the same path, which load and
  // get_store compare to find an open store.
  return (folder / relative).lexically_normal();
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode) {
  std::error_code error;
  // Makes any missing parent folders first; a folder that already exists is no error.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(io_error_text(error.value()));
  // Appended piece by piece: g++ 12 takes `"." + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string prefix(1, '.');
  prefix += path.filename().string();
  prefix += '.';
  // For settings.json the prefix passed is ".settings.json.".
  auto file = AtomicFile::create(path, prefix);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  if (auto sealed = file->seal(mode); !sealed) return std::unexpected(sealed.error().text);
  // A failure at write or seal returns before commit is reached; commit's result is the function's
  // result.
  return file->commit();
}

std::expected<Json, std::string> read_store_file(const std::filesystem::path& path) {
  // Without blocking (a FIFO would wait for a writer for good) and without
  // following a link (a save would replace the link, not its target).
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int code = errno;
    // A missing file is a new, empty store, not an error.
    if (code == ENOENT) return Json::object();
    if (code == ELOOP) return std::unexpected("store file " + path.string() + " is a symbolic link");
    return std::unexpected("cannot read store file " + path.string() + ": " + io_error_text(code));
  }
  struct stat info {};
  // fstat on the open descriptor checks the very file that will be read, so a swap at the path
  // after the open does not change what is read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected("store file " + path.string() + " is not a regular file");
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is retried; the whole file is gathered before parsing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read store file " + path.string() + ": " + io_error_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = json_read::parse_bounded(text);
  // A too-deep document keeps its own error text; every other parse failure, and any top level
  // that is not an object, share one message.
  if (!parsed && parsed.error() == json_read::too_deep_error()) {
    return std::unexpected("store file " + path.string() + ": " + parsed.error());
  }
  if (!parsed || !parsed->value.is_object()) {
    return std::unexpected("store file " + path.string() + " does not hold a JSON object");
  }
  return std::move(parsed->value);
}

// Both overloads do the same lookup, for mutable and const access; an unknown id is an error
// naming its number.
std::expected<SettingsStore::Store*, std::string> SettingsStore::find(Rid rid) {
  auto it = stores_.find(rid);
  if (it == stores_.end()) return std::unexpected("store " + std::to_string(rid) + " is not open");
  return &it->second;
}

std::expected<const SettingsStore::Store*, std::string> SettingsStore::find(Rid rid) const {
  auto it = stores_.find(rid);
  if (it == stores_.end()) return std::unexpected("store " + std::to_string(rid) + " is not open");
  return &it->second;
}

std::expected<SettingsStore::Rid, std::string> SettingsStore::load(std::string_view name) {
  auto path = resolve_store_path(folder_, name);
  if (!path) return std::unexpected(path.error());
  // A linear scan: a resolved path already open gets its existing id, so two loads share one
  // in-memory object and the file is read only the first time.
  for (const auto& [rid, store] : stores_) {
    if (store.path == *path) return rid;
  }
  auto values = read_store_file(*path);
  if (!values) return std::unexpected(values.error());
  // Each load of a path not yet open takes the counter's next value.
  const Rid rid = next_rid_++;
  stores_.emplace(rid, Store{*path, std::move(*values)});
  return rid;
}

// Like load, but it opens nothing: a path not yet loaded gives an empty optional.
std::expected<std::optional<SettingsStore::Rid>, std::string> SettingsStore::get_store(std::string_view name) const {
  auto path = resolve_store_path(folder_, name);
  if (!path) return std::unexpected(path.error());
  for (const auto& [rid, store] : stores_) {
    if (store.path == *path) return std::optional<Rid>(rid);
  }
  return std::optional<Rid>{};
}

std::expected<std::optional<Json>, std::string> SettingsStore::get(Rid rid, const std::string& key) const {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  auto it = (*store)->values.find(key);
  // A missing key is an empty optional; an error means only that the id is unknown.
  if (it == (*store)->values.end()) return std::optional<Json>{};
  return std::optional<Json>(*it);
}

std::expected<void, std::string> SettingsStore::set(Rid rid, const std::string& key, Json value) {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  // The file holds the value one level down; it must read back.
  if (json_read::deeper_than(value, json_read::max_json_depth - 1)) return std::unexpected(json_read::too_deep_error());
  (*store)->values[key] = std::move(value);
  return {};
}

std::expected<bool, std::string> SettingsStore::remove(Rid rid, const std::string& key) {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  // True if the key was there; erasing a missing key is no error.
  return (*store)->values.erase(key) > 0;
}

// Empties only the in-memory object; the file keeps its contents until save.
std::expected<void, std::string> SettingsStore::clear(Rid rid) {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  (*store)->values = Json::object();
  return {};
}

// A read failure returns before the assignment and leaves the in-memory values unchanged; the
// stored path is reused, not resolved again.
std::expected<void, std::string> SettingsStore::reload(Rid rid) {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  auto values = read_store_file((*store)->path);
  if (!values) return std::unexpected(values.error());
  (*store)->values = std::move(*values);
  return {};
}

std::expected<void, std::string> SettingsStore::save(Rid rid) const {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  // Renaming over a link would replace the link itself: it is left alone.
  if (struct stat info{}; ::lstat((*store)->path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return std::unexpected("store file " + (*store)->path.string() + " is a symbolic link; it is not replaced");
  }
  // Indented by two spaces; error_handler_t::replace puts U+FFFD in place of invalid UTF-8 in
  // strings instead of throwing during dump.
  const std::string text = (*store)->values.dump(2, ' ', false, Json::error_handler_t::replace);
  // Written with mode 0600, readable and writable by the owner only.
  return write_file_atomically((*store)->path, text, 0600);
}

// Points at the stored object itself, so later set, clear or reload calls show through it.
std::expected<const Json*, std::string> SettingsStore::values(Rid rid) const {
  auto store = find(rid);
  if (!store) return std::unexpected(store.error());
  return &(*store)->values;
}

}  // namespace torvel
