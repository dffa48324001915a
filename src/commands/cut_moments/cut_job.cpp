#include "commands/cut_moments/cut_job.h"

#include <optional>
#include <system_error>
#include <vector>

#include "commands/cut_moments/clip_name.h"
#include "commands/cut_moments/clip_passes.h"
#include "commands/cut_moments/clip_run.h"
#include "commands/cut_moments/clip_window.h"
#include "commands/cut_moments/cut_progress.h"
#include "commands/cut_moments/keyframe_seek.h"
#include "platform/app.h"
#include "platform/file_system.h"
#include "utils/encoder.h"
#include "utils/file_names.h"
#include "utils/finish_event.h"
#include "utils/job_id.h"
#include "utils/output_check.h"
#include "utils/temp_output.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

constexpr const char* kFinishEvent = "cut_moments:finish";
constexpr const char* kProgressEvent = "cut_moments:progress";

using JobResult = std::expected<std::string, std::string>;

JobResult finish_with_failure(App& app, const CutJob& job, const std::string& text) {
  emit_finish_event(app, kFinishEvent, job.job_id, false, false, job.started, nlohmann::json{{"error", text}});
  return std::unexpected(text);
}

JobResult finish_as_done(App& app, const CutJob& job) {
  (void)app.events().emit_event(kProgressEvent, cut_done_payload(job.job_id, false));
  emit_finish_event(app, kFinishEvent, job.job_id, true, false, job.started);
  return job.job_id;
}

JobResult end_as_cancelled(App& app, CutMomentsJobs& jobs, const CutJob& job) {
  unregister_cut_child(jobs, job.job_id);
  (void)app.events().emit_event(kProgressEvent, cut_done_payload(job.job_id, true));
  emit_finish_event(app, kFinishEvent, job.job_id, false, true, job.started);
  return job.job_id;
}

std::string unsupported_input_format_error(const std::string& extension) {
  return "Unsupported input format: " + extension;
}

ClipCodecs codecs_of(const VideoProbe& probe) { return {probe.video_codec, probe.audio_codec}; }

// One probe per distinct video, shared by the planning and the cutting.
std::expected<const VideoProbe*, std::string> probe_once(App& app, CutJob& job, const std::string& key,
                                                         const std::filesystem::path& video) {
  auto found = job.probe_cache.find(key);
  if (found == job.probe_cache.end()) {
    auto probed = probe_video(app, video);
    if (!probed) return std::unexpected(probed.error());
    found = job.probe_cache.emplace(key, std::move(*probed)).first;
  }
  return &found->second;
}

}  // namespace

std::string video_cache_key(const std::filesystem::path& path) {
  std::string key;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    key += part.native();
    key += '\0';
  }
  return key;
}

JobResult run_cut_job(App& app, CutMomentsJobs& jobs, const CutMomentsConfig& config) {
  CutJob job;
  job.started = std::chrono::steady_clock::now();
  job.job_id = next_job_id();
  job.destination = config.destination_folder;
  job.format = ascii_lower(config.format);
  job.pattern = config.filename_pattern;

  if (auto made = create_folder_all(job.destination); !made) return finish_with_failure(app, job, made.error());
  remove_stale_temporaries(job.destination);
  if (config.moments.empty()) return finish_as_done(app, job);
  if (normalized_output_format(job.format).empty()) {
    return finish_with_failure(app, job, unsupported_output_format_error());
  }

  // Planning: every moment is examined before the first clip is cut, and
  // each distinct video is probed and measured once.
  for (const TVideoMoment& moment : config.moments) {
    const std::filesystem::path video = moment.video;
    if (!torvel::is_regular_file(video)) continue;
    const std::string extension = lower_extension(video);
    if (!is_video_extension(extension)) {
      return finish_with_failure(app, job, unsupported_input_format_error(extension));
    }
    const std::string key = video_cache_key(video);
    auto probe = probe_once(app, job, key, video);
    if (!probe) return finish_with_failure(app, job, probe.error());
    if (!job.size_cache.contains(key)) {
      auto metadata = file_metadata(video);
      if (!metadata) return finish_with_failure(app, job, metadata.error());
      job.size_cache.emplace(key, std::max(static_cast<double>(metadata->size), 1.0));
    }
    const ClipWindow window = clip_window((*probe)->duration_s, moment.value, moment.before, moment.after);
    if (window.is_clip()) job.total_weight += window.weight_us;
  }
  if (!(job.total_weight > 0)) return finish_as_done(app, job);
  job.done_weight = 0;

  for (std::size_t i = 0; i < config.moments.size(); ++i) {
    const TVideoMoment& moment = config.moments[i];
    if (is_cut_cancelled(jobs, job.job_id)) return end_as_cancelled(app, jobs, job);
    const std::filesystem::path video = moment.video;
    if (!torvel::is_regular_file(video)) continue;
    const std::string extension = lower_extension(video);
    if (!is_video_extension(extension)) {
      return finish_with_failure(app, job, unsupported_input_format_error(extension));
    }
    const bool is_ts = is_transport_stream(video);
    const bool same_format = extension == job.format;
    const std::optional<std::string> stem = video_file_stem(video);
    if (!stem) return finish_with_failure(app, job, "Invalid filename");

    const std::string key = video_cache_key(video);
    auto probe = probe_once(app, job, key, video);
    if (!probe) return finish_with_failure(app, job, probe.error());
    const VideoProbe& info = **probe;
    const auto size_entry = job.size_cache.find(key);
    const double size = size_entry == job.size_cache.end() ? 1.0 : size_entry->second;

    const ClipWindow window = clip_window(info.duration_s, moment.value, moment.before, moment.after);
    if (!window.is_clip()) continue;

    // Encoder arguments first: when they cannot be built nothing is started
    // and no name is taken.
    std::vector<std::string> h264_args;
    const bool reencode = clip_needs_reencode(job.format, same_format, codecs_of(info));
    if (reencode && job.format != "avi") {
      const JobBitRates rates = clip_bit_rates(size, info.duration_s);
      if (auto built = job_encoder_args(app, h264_args, "23", "fast", rates.maxrate, rates.bufsize); !built) {
        return std::unexpected(built.error());
      }
    }

    ClipNameFields fields;
    fields.video_stem = *stem;
    fields.moment_name = moment.name;
    fields.moment_number = i + 1;
    fields.start_text = format_file_timestamp(clip_point_time(info.creation_time, window.start_s));
    fields.end_text = format_file_timestamp(clip_point_time(info.creation_time, window.end_s));
    const std::string name = sanitize_file_name(fill_clip_pattern(job.pattern, fields));

    // The passes write temporaries; only the verified clip gets a name,
    // the first free one, when it is moved into place.
    const std::filesystem::path wanted = std::filesystem::path(job.destination) / (name + "." + job.format);
    auto output = TempOutput::create(job.destination, name, job.format);
    if (!output) return finish_with_failure(app, job, output.error());
    CutPassPlan plan = plan_clip_passes(video, output->path(), job.format, same_format, is_ts, codecs_of(info),
                                        size, info.duration_s, window);
    OutputExpectation expected{.video = info.video_codec.has_value(),
                               .audio = info.audio_codec.has_value(),
                               .duration_s = window.clip_s};
    if (!plan.reencode) {
      // ffmpeg starts a stream copy at the keyframe before the seek.
      expected.lead_in_s = std::min(std::max(window.start_s, 0.0), kKeyframeLookBackS);
    }
    if (plan.is_ts && !plan.reencode) {
      if (auto seek = find_copy_seek(app, video, window.start_s)) {
        start_copy_at(plan, window, *seek);
        expected.duration_s = std::max(window.end_s - std::min(std::max(*seek, 0.0), std::max(window.start_s, 0.0)),
                                       window.clip_s);
      }
    }
    ClipRunResult run;
    std::optional<TempOutput> temp;
    if (plan.temp) {
      if (auto made = TempOutput::create(job.destination, name, "mp4"); !made) {
        run.error = made.error();
      } else {
        temp = std::move(*made);
        plan.temp = temp->path();
        plan.target = temp->path();
      }
    }
    if (!plan.temp || temp) run = run_clip_passes(app, jobs, job, plan, h264_args, window, size);
    if (run.ok) {
      if (auto checked = verify_output(app, output->path(), wanted, expected); !checked) {
        run = ClipRunResult{false, false, checked.error()};
      } else if (auto placed = output->move_into_place(wanted); !placed) {
        run = ClipRunResult{false, false, placed.error()};
      }
    }
    if (run.ok) {
      job.done_weight += window.weight_us;
      continue;
    }
    // Only what this clip created is removed: its temporaries.
    output->discard();
    if (temp) temp->discard();
    unregister_cut_child(jobs, job.job_id);
    if (run.cancelled || is_cut_cancelled(jobs, job.job_id)) return end_as_cancelled(app, jobs, job);
    return finish_with_failure(app, job, run.error);
  }

  unregister_cut_child(jobs, job.job_id);
  return finish_as_done(app, job);
}

}  // namespace torvel
