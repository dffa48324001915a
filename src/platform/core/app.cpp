#include "platform/core/app.h"

namespace torvel {

App::App(EventSink sink, std::filesystem::path tools_dir, std::vector<std::string> launch_args)
    : events_(std::move(sink)), tools_dir_(std::move(tools_dir)), launch_args_(std::move(launch_args)) {}

std::expected<std::filesystem::path, std::string> App::local_data_dir() const {
  if (!folders_) return std::unexpected(std::string("Could not resolve the local data folder"));
  return folders_->local_data;
}

std::expected<std::filesystem::path, std::string> App::config_dir() const {
  if (!folders_) return std::unexpected(std::string("Could not resolve the config folder"));
  return folders_->config;
}

}  // namespace torvel
