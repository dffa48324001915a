// An application handle for media-layer tests: tools from a given folder
// (the real ffmpeg/ffprobe links in build/bin, or a FakeTools folder), and
// every broadcast event kept for inspection.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commands/preview/preview_pass_queue.h"
#include "platform/core/app.h"
#include "platform/core/child_process.h"
#include "utils/probe_memo.h"

namespace torvel::testing {

class TestApp {
 public:
  explicit TestApp(std::filesystem::path tools_dir = TORVEL_TEST_BIN_DIR)
      : events_(std::make_shared<Events>()),
        app_(std::make_unique<App>(
            [events = events_](const std::string& name, const nlohmann::json& payload) {
              std::lock_guard lock(events->mutex);
              events->all.emplace_back(name, payload);
            },
            tools_dir)) {
    app_->register_state(std::make_shared<ChildProcessRunner>(ChildProcessRunner{std::move(tools_dir), ToolLimits{}}));
    app_->register_state(std::make_shared<PreviewPassQueue>(preview_pass_limit()));
    app_->register_state(std::make_shared<ProbeMemo>());
  }

  App& app() { return *app_; }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(events_->mutex);
    return events_->all;
  }

 private:
  struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> all;
  };
  std::shared_ptr<Events> events_;
  std::unique_ptr<App> app_;
};

}  // namespace torvel::testing
