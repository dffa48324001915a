// Named JSON key-value files in the application's config folder
// ($XDG_CONFIG_HOME/<identifier>), opened by name and saved explicitly.
// Saving is atomic (temporary file, fsync, rename) and the file is private
// to the user (0600). Event-loop thread only: nothing here locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// A store name resolved against the config folder. Only relative names
// that stay inside it are accepted.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_store_path(const std::filesystem::path& folder,
                                                                                   std::string_view name);

// Replaces `path` with `bytes` so that a reader sees the old or the new file,
// never a part; the file gets `mode`. Creates the parent folder.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view bytes, unsigned mode);

class SettingsStore {
 public:
  using Rid = std::uint32_t;

  explicit SettingsStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Opens the store file `name` (a missing file is an empty store); the same
  // name opened again gives the same store.
  [[nodiscard]] std::expected<Rid, std::string> load(std::string_view name);
  // Where the store file `name` lies, whether or not it is open.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> file_path(std::string_view name) const {
    return resolve_store_path(folder_, name);
  }
  // The store already open under `name`, if any.
  [[nodiscard]] std::expected<std::optional<Rid>, std::string> get_store(std::string_view name) const;

  // Nothing when the key is absent; a stored null is a value.
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string> get(Rid rid, const std::string& key) const;
  [[nodiscard]] std::expected<void, std::string> set(Rid rid, const std::string& key, nlohmann::json value);
  // True when the key was there.
  [[nodiscard]] std::expected<bool, std::string> remove(Rid rid, const std::string& key);
  [[nodiscard]] std::expected<void, std::string> clear(Rid rid);
  // Reads the file again, dropping unsaved changes.
  [[nodiscard]] std::expected<void, std::string> reload(Rid rid);
  [[nodiscard]] std::expected<void, std::string> save(Rid rid) const;
  // The whole object of the store.
  [[nodiscard]] std::expected<const nlohmann::json*, std::string> values(Rid rid) const;

 private:
  struct Store {
    std::filesystem::path path;
    nlohmann::json values = nlohmann::json::object();
  };
  [[nodiscard]] std::expected<Store*, std::string> find(Rid rid);
  [[nodiscard]] std::expected<const Store*, std::string> find(Rid rid) const;

  std::filesystem::path folder_;
  std::map<Rid, Store> stores_;
  Rid next_rid_ = 1;
};

// Reads a store file: a missing file is an empty object; a file that is not
// a JSON object is refused rather than silently replaced at the next save.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_store_file(const std::filesystem::path& path);

}  // namespace torvel
