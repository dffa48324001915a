// One file's passes with the scripted fake ffmpeg: order, temporary files,
// progress shares and a cancel that falls between two passes.
#include "commands/convert/convert_passes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::FakeTools;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// A transport stream with H.264 and AAC into mp4: pass A, pass B, remux.
struct TsIntoMp4 {
  // The plan comes from plan_file with the same facts as the probe, which gives TsA, TsB and Remux
  // with both a temp and an intermediate. A weight_us of 20e6 makes the file count as 20 s for
  // progress.
  explicit TsIntoMp4(const TempDir& temp) : tools(temp / "tools"), test_app(tools.dir()) {
    file.source = temp / "clip.ts";
    file.file_index = 1;
    file.files_total = 1;
    file.weight_us = 20e6;
    file.size = 1000;
    file.is_ts = true;
    file.probe.video_codec = "h264";
    file.probe.audio_codec = "aac";
    file.plan = plan_file(FileFacts{.format = "mp4",
                                    .same_file = false,
                                    .is_ts = true,
                                    .same_format = false,
                                    .video_codec = "h264",
                                    .audio_codec = "aac"});
    file.paths = FilePaths{.source = file.source,
                           .output = temp / "clip.mp4",
                           .temp = temp / "clip.mp4.part",
                           .intermediate = temp / "clip.mkv.part"};
    write_file(file.source, "source");
    // Reserved by the job before the passes run.
    for (const auto& path : {file.paths.output, *file.paths.temp, *file.paths.intermediate}) write_file(path, "");
  }
  // A job holding only this file: total_weight equals the file's weight, so this file's progress
  // alone carries the job from 0 to 100 percent.
  ConvertJob job() {
    return ConvertJob{.run = RunningJob{.app = test_app.app(),
                                        .registry = jobs,
                                        .job_id = "convert-7-7",
                                        .started = std::chrono::steady_clock::now(),
                                        .events = CONVERT_EVENTS},
                      .destination = file.paths.output.parent_path(),
                      .format = "mp4",
                      .extension_text = "mp4",
                      .pattern = "{original_name}",
                      .remove_originals = false,
                      .sources = {file.source},
                      .weights = {file.weight_us},
                      .sizes = {file.size},
                      .content_lengths = {{MeasuredLength::Container, 0.0, {}}},
                      .total_weight = file.weight_us,
                      .done_weight = 0.0};
  }
  bool any_output_left() const {
    return fs::exists(file.paths.output) || fs::exists(*file.paths.temp) || fs::exists(*file.paths.intermediate);
  }
  FakeTools tools;
  TestApp test_app;
  ConvertJobs jobs;
  ConvertFile file;
};

// Every event the app saw has to be a progress event; their percentages come back in the order
// they were sent.
std::vector<double> percentages(const TestApp& app) {
  std::vector<double> out;
  for (const auto& [name, payload] : app.events()) {
    EXPECT_EQ(name, "convert:progress");
    out.push_back(payload["percentage"]);
  }
  return out;
}

TEST(ConvertPasses, TransportStreamIntoMp4RunsThreePassesAndCleansUp) {
  TempDir temp;
  TsIntoMp4 ts(temp);
  const auto log = temp / "args";
  // Each ffmpeg run appends its arguments to the log, one per line, and then reports 10 s of
  // progress followed by its end.
  ts.tools.script("ffmpeg", "args-file " + log.string() +
                                "\nwrite-output 10\nstdout out_time_us=10000000\nstdout progress=end\n"
                                "[matroska] exit 0\n[0] exit 0\ncopy-input\n");
  ConvertJob job = ts.job();
  auto result = run_file_passes(job, ts.file);
  ASSERT_TRUE(result.ok()) << result.error;
  // Pass A fills half of the file (25 at 10 s, 50 at its end), pass B the
  // other half; the remux reports nothing.
  EXPECT_EQ(percentages(ts.test_app), (std::vector<double>{25.0, 50.0, 75.0, 100.0}));
  EXPECT_TRUE(fs::exists(ts.file.paths.output));
  EXPECT_FALSE(fs::exists(*ts.file.paths.intermediate));
  EXPECT_FALSE(fs::exists(*ts.file.paths.temp));
  const std::string args = read_file(log);
  // Each pass leaves its own mark. Pass A has -f matroska and pass B the aac_adtstoasc filter.
  // Only the remux has -map followed by a bare 0 line, and the newline after it keeps -map 0:v:0
  // from matching.
  const auto a = args.find("matroska");
  const auto b = args.find("aac_adtstoasc");
  const auto remux = args.find("-map\n0\n");
  EXPECT_TRUE(a < b && b < remux && remux != std::string::npos) << args;
}

TEST(ConvertPasses, ACancelBetweenTwoPassesStopsBeforeTheNext) {
  TempDir temp;
  TsIntoMp4 ts(temp);
  const auto pid = temp / "pid";
  const auto go = temp / "go";
  const auto pass_b = temp / "pass-b";
  ts.tools.script("ffmpeg", "[matroska] pid-file " + pid.string() + "\n[matroska] wait-file " + go.string() +
                                "\n[matroska] exit 0\nargs-file " + pass_b.string() + "\nexit 0\n");
  ConvertJob job = ts.job();
  // The passes run on another thread so the test can cancel while pass A waits for the go file.
  auto running = std::async(std::launch::async, [&] { return run_file_passes(job, ts.file); });
  // Waits up to 3000 × 10 ms = 30 s for pass A to write its pid file, which shows that it has
  // started.
  for (int i = 0; i < 3000 && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid));
  // The cancel lands while no child is registered: pass A is taken out of
  // the registry first, so the cancel kills nothing and pass A succeeds.
  ts.jobs.unregister_child(job.run.job_id);
  ASSERT_TRUE(cancel_convert(ts.jobs, job.run.job_id));
  // Pass A is released only after the cancel is recorded, so the passes meet the cancel between
  // pass A and pass B.
  write_file(go, "");
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.cancelled());
  // No pass-b file means pass B never started. The cancelled result also removes every reserved
  // output while the source stays.
  EXPECT_FALSE(fs::exists(pass_b));
  EXPECT_FALSE(ts.any_output_left());
  EXPECT_TRUE(fs::exists(ts.file.source));
}

TEST(ConvertPasses, ACancelRecordedBeforeTheFirstPassStartsNothing) {
  TempDir temp;
  TsIntoMp4 ts(temp);
  const auto ran = temp / "ran";
  ts.tools.script("ffmpeg", "args-file " + ran.string() + "\nexit 0\n");
  ConvertJob job = ts.job();
  // The cancel is recorded for the job id before run_file_passes is called. No ffmpeg runs, as the
  // missing ran file shows, and the reserved outputs are still removed.
  ASSERT_TRUE(cancel_convert(ts.jobs, job.run.job_id));
  auto result = run_file_passes(job, ts.file);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.cancelled());
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(ts.any_output_left());
}

}  // namespace
}  // namespace torvel
