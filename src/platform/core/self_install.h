// Replacing the program's own executable: whether this installation can do
// it at all, and the install itself (a temporary file in the executable's
// folder, written while the download streams in, then one atomic rename).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace torvel {

inline constexpr const char* kUpdateTempPrefix = ".torvel-update-";

// Under /usr but not /usr/local: the system's package manager owns it.
[[nodiscard]] bool is_under_system_usr(const std::filesystem::path& path);

// Why `executable` cannot be replaced by the program (it lives under /usr
// but not /usr/local, it belongs to another user, its folder takes no new
// file); nothing when it can. Creates and removes a probe file.
[[nodiscard]] std::optional<std::string> cannot_replace_reason(const std::filesystem::path& executable);

// One install in progress. A destroyed install that was not committed
// removes its temporary file; the old executable is never touched before
// `commit`.
class SelfInstall {
 public:
  // Removes leftovers of earlier installs, then creates the temporary file
  // (mode 0600).
  [[nodiscard]] static std::expected<SelfInstall, std::string> begin(const std::filesystem::path& executable);
  SelfInstall(SelfInstall&& other) noexcept;
  SelfInstall& operator=(SelfInstall&&) = delete;
  ~SelfInstall();

  [[nodiscard]] std::expected<void, std::string> write(const std::uint8_t* data, std::size_t size);
  // The first bytes written, for the program check.
  [[nodiscard]] std::span<const std::uint8_t> head() const;
  // Gives the new file the old one's permission bits (never set-id bits),
  // flushes and closes it: from then on it can be run where it lies (a file
  // open for writing cannot). No more `write`.
  [[nodiscard]] std::expected<void, std::string> seal();
  // Seals the file when that has not been done, renames it over the
  // executable and flushes the folder.
  [[nodiscard]] std::expected<void, std::string> commit();

  [[nodiscard]] const std::filesystem::path& temp_path() const;

  struct State;

 private:
  explicit SelfInstall(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace torvel
