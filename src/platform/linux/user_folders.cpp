// The per-user folders after the XDG base-directory rules, and the
// executable's folder from /proc.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/core/app.h"

namespace torvel {

namespace {

// Resolves one XDG base folder: an absolute value of `variable` wins, and otherwise `fallback` is
// joined to the home folder. For example, with XDG_DATA_HOME unset and HOME=/home/u, the result is
// /home/u/.local/share.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  // Only absolute values count, as the XDG base-directory rules say.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // When HOME is unset or relative, the password database entry of the real user id supplies the
    // home folder.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(std::string("Could not resolve the home folder"));
  }
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::expected<UserFolders, std::string> resolve_user_folders(const std::string& identifier) {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  // Both folders end with the identifier, and the data folder's error is returned before the
  // config folder is looked at.
  return UserFolders{*data / identifier, *config / identifier};
}

std::filesystem::path current_executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a readable /proc/self/exe link, the working directory stands in.
  if (error) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace torvel
