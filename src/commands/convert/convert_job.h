// The conversion job: plan the batch (every source's duration and size),
// then handle the sources one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/convert/convert_config.h"
#include "commands/convert/convert_plan.h"
#include "utils/probe.h"

namespace torvel {

class App;

struct ConvertJob {
  App& app;
  ConvertJobs& jobs;
  std::string job_id;
  std::chrono::steady_clock::time_point started;
  std::filesystem::path destination;
  std::string format;          // lower case; every decision uses it
  std::string extension_text;  // as sent; the extension of every output
  std::string pattern;
  bool remove_originals = false;
  std::vector<std::filesystem::path> sources;
  std::vector<double> weights;  // microseconds, at least 1
  std::vector<double> sizes;    // bytes, at least 1
  double total_weight = 0.0;
  double done_weight = 0.0;
};

struct ConvertFile {
  std::filesystem::path source;
  std::uint64_t file_index = 0;  // from 1
  std::uint64_t files_total = 0;
  double weight_us = 0.0;
  double size = 0.0;
  VideoProbe probe;
  std::string filename;  // for the progress events; empty when not UTF-8
  bool is_ts = false;
  FilePlan plan;
  FilePaths paths;
};

// The body of `convert_and_move`: the job id, or the failure's text.
// Blocks until the job has ended; runs on a task.
[[nodiscard]] std::expected<std::string, std::string> run_convert_job(App& app, ConvertJobs& jobs,
                                                                      const ConvertConfig& config);

}  // namespace torvel
