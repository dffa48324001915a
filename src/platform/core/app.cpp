/*
 * Builds an `App` from its event sink, tool folders and command line, and answers for the per-user
 * folders, which exist only after `set_user_folders`.
 */
#include "platform/core/app.h"

namespace torvel {

App::App(EventSink sink, std::filesystem::path tools_dir, std::vector<std::string> launch_args,
         std::filesystem::path system_tools_dir)
    : events_(std::move(sink)),
      tools_dir_(std::move(tools_dir)),
      launch_args_(std::move(launch_args)),
      system_tools_dir_(std::move(system_tools_dir)) {}

std::expected<std::filesystem::path, std::string> App::local_data_dir() const {
  // Until `set_user_folders` runs, both accessors fail with a message rather than return an empty
  // path.
  if (!folders_) return std::unexpected(std::string("Could not resolve the local data folder"));
  return folders_->local_data;
}

std::expected<std::filesystem::path, std::string> App::config_dir() const {
  if (!folders_) return std::unexpected(std::string("Could not resolve the config folder"));
  return folders_->config;
}

}  // namespace torvel
