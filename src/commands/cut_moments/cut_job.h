// The body of `cut_moments`: plan every moment, then cut one clip after the
// other, each as record → plan → passes → report.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/cut_moments/cut_moments_config.h"
#include "platform/core/page_events.h"
#include "utils/probe.h"
#include "utils/running_job.h"

namespace torvel {

class App;

inline constexpr JobEvents CUT_EVENTS{.progress = page_events::cut_moments_progress,
                                      .finish = page_events::cut_moments_finish};

struct CutJob {
  RunningJob run;
  std::filesystem::path destination;
  std::string format;  // lower-cased
  std::string pattern;
  // By path compared component by component ("a//b" and "a/./b" are "a/b").
  std::map<std::string, VideoProbe> probe_cache;
  std::map<std::string, double> size_cache;  // bytes, at least 1
  // The cache keys of videos whose timestamps jump or that carry none
  // (`MeasuredLength::UnseekableContent`), and of every video measured by
  // its content; their probes carry the length of their content.
  std::set<std::string> jumping_videos;
  std::set<std::string> measured_videos;
  double total_weight = 0;  // microseconds
  double done_weight = 0;
};

// The key under which a path's probe and size are cached.
[[nodiscard]] std::string video_cache_key(const std::filesystem::path& path);

// Answers the job id when the job ends normally, is cancelled or has nothing
// to cut; otherwise the job's error text.
[[nodiscard]] std::expected<std::string, std::string> run_cut_job(App& app, CutMomentsJobs& jobs,
                                                                  const CutMomentsConfig& config);

}  // namespace torvel
