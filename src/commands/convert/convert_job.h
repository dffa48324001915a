// The conversion job: plan the batch (every source's duration and size),
// then handle the sources one after another, each as record → passes →
// report.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/convert/convert_config.h"
#include "commands/convert/convert_plan.h"
#include "commands/convert/original_removal.h"
#include "platform/core/page_events.h"
#include "utils/content_length.h"
#include "utils/probe.h"
#include "utils/running_job.h"

namespace torvel {

class App;

inline constexpr JobEvents CONVERT_EVENTS{.progress = page_events::convert_progress,
                                          .finish = page_events::convert_finish};

// How one source's length was measured, and what measuring found.
struct SourceLength {
  MeasuredLength measured = MeasuredLength::Container;
  double seconds = 0.0;
  std::vector<std::uint64_t> joins;  // where its runs after the first start
};

struct ConvertJob {
  RunningJob run;
  std::filesystem::path destination;
  std::string format;          // lower case; every decision uses it
  std::string extension_text;  // as sent; the extension of every output
  std::string pattern;
  bool remove_originals = false;
  std::vector<std::filesystem::path> sources;
  std::vector<double> weights;  // microseconds, one per source
  std::vector<double> sizes;    // bytes, one per source
  // One per source: how its length was measured (`measure_by_content`),
  // its content's length where that is not the container's, and where the
  // runs of a transport stream whose timestamps jump start.
  std::vector<SourceLength> content_lengths;
  double total_weight = 0.0;
  double done_weight = 0.0;
};

// The record of one source, made before anything is written for it.
struct ConvertFile {
  std::filesystem::path source;
  std::optional<SourceIdentity> identity;  // noted before it is read
  std::uint64_t file_index = 0;            // from 1
  std::uint64_t files_total = 0;
  double weight_us = 0.0;
  double size = 0.0;
  VideoProbe probe;
  bool timestamp_jumps = false;      // its duration is its content's
  std::vector<std::uint64_t> joins;  // where its runs after the first start
  std::string filename;              // for the progress events; empty when not UTF-8
  bool is_ts = false;
  std::string output_stem;       // the filled and sanitised pattern
  std::filesystem::path wanted;  // destination/output_stem.extension_text, fitted to the name limit
  FilePlan plan;
  // The H.264 encoder's part of a re-encode into mp4 or mov.
  std::vector<std::string> h264_args;
  FilePaths paths;
};

// The body of `convert_and_move`: the job id, or the failure's text.
// Blocks until the job has ended; runs on a task.
[[nodiscard]] std::expected<std::string, std::string> run_convert_job(App& app, ConvertJobs& jobs,
                                                                      const ConvertConfig& config);

}  // namespace torvel
