#include "commands/cut_moments/cut_job.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "commands/cut_moments/clip_name.h"
#include "commands/cut_moments/clip_passes.h"
#include "commands/cut_moments/clip_run.h"
#include "commands/cut_moments/clip_window.h"
#include "commands/cut_moments/keyframe_seek.h"
#include "platform/core/file_system.h"
#include "utils/content_length.h"
#include "utils/edit_list.h"
#include "utils/encoder.h"
#include "utils/file_names.h"
#include "utils/job_id.h"
#include "utils/output_check.h"
#include "utils/probe_memo.h"
#include "utils/progress.h"
#include "utils/temp_output.h"
#include "utils/tool_texts.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

std::string unsupported_input_format_error(const std::string& extension) {
  return "Unsupported input format: " + extension;
}

// The video of a moment as both phases check it.
struct MomentVideo {
  std::filesystem::path path;
  std::string extension;  // lower-cased
  std::string key;        // of the caches
  const VideoProbe* probe = nullptr;
};

// Nothing when the video is not a regular file (the moment adds nothing);
// a video extension it must have.
std::expected<std::optional<MomentVideo>, std::string> examine_video(const TVideoMoment& moment) {
  MomentVideo video{.path = moment.video, .extension = {}, .key = {}, .probe = nullptr};
  if (!torvel::is_regular_file(video.path)) return std::nullopt;
  video.extension = lower_extension(video.path);
  if (!is_video_extension(video.extension)) {
    return std::unexpected(unsupported_input_format_error(video.extension));
  }
  video.key = video_cache_key(video.path);
  return video;
}

// Each distinct video is probed once, for the planning and the cutting.
std::expected<void, std::string> probe_once(CutJob& job, MomentVideo& video) {
  auto found = job.probe_cache.find(video.key);
  if (found == job.probe_cache.end()) {
    auto probed = remembered_probe(job.run.app, video.path);
    if (!probed) return std::unexpected(probed.error());
    const MeasuredLength measured = measure_by_content(job.run.app, video.path, *probed);
    if (measured == MeasuredLength::UnseekableContent) job.jumping_videos.insert(video.key);
    if (measured != MeasuredLength::Container) job.measured_videos.insert(video.key);
    found = job.probe_cache.emplace(video.key, std::move(*probed)).first;
  }
  video.probe = &found->second;
  return {};
}

// Moments are times from the first frame (the preview's), so a late first
// frame leaves that much less room at the end.
ClipWindow window_of(const MomentVideo& video, const TVideoMoment& moment) {
  return clip_window(video.probe->duration_s - video.probe->late_start_s, moment.value, moment.before, moment.after);
}

// --- plan -------------------------------------------------------------------

// The destination and the format; an answer when the job ends before its
// planning.
JobStep start_job(CutJob& job, const CutMomentsConfig& config) {
  if (auto made = create_folder_all(job.destination); !made) return finish_with_failure(job.run, made.error());
  remove_stale_temporaries(job.destination);
  if (config.moments.empty()) return finish_as_done(job.run);
  if (normalized_output_format(job.format).empty()) {
    return finish_with_failure(job.run, unsupported_output_format_error());
  }
  return std::nullopt;
}

// Every moment is examined before the first clip is cut, and each distinct
// video is probed and measured once; the clips' weights make the total.
JobStep plan_moments(CutJob& job, const CutMomentsConfig& config) {
  for (const TVideoMoment& moment : config.moments) {
    auto video = examine_video(moment);
    if (!video) return finish_with_failure(job.run, video.error());
    if (!*video) continue;
    if (auto probed = probe_once(job, **video); !probed) return finish_with_failure(job.run, probed.error());
    if (auto usable = require_video_stream(*(*video)->probe, (*video)->path); !usable) {
      return finish_with_failure(job.run, usable.error());
    }
    if (!job.size_cache.contains((*video)->key)) {
      auto metadata = file_metadata((*video)->path);
      if (!metadata) return finish_with_failure(job.run, metadata.error());
      job.size_cache.emplace((*video)->key, std::max(static_cast<double>(metadata->size), 1.0));
    }
    const ClipWindow window = window_of(**video, moment);
    if (window.is_clip()) job.total_weight += window.weight_us;
  }
  if (!(job.total_weight > 0)) return finish_as_done(job.run);
  job.done_weight = 0;
  return std::nullopt;
}

// --- record -----------------------------------------------------------------

// The facts of a moment's clip; the keyframe lookup of a stream copy out of
// a transport stream is done here, so the plan is made once, complete.
ClipFacts clip_facts(const CutJob& job, const MomentVideo& video, const ClipWindow& window) {
  const auto size = job.size_cache.find(video.key);
  ClipFacts facts{.video = video.path,
                  .format = job.format,
                  .same_format = video.extension == job.format,
                  .is_ts = is_transport_stream(video.path),
                  .codecs = codecs_of(*video.probe),
                  .reencode = false,
                  .size_bytes = size == job.size_cache.end() ? 1.0 : size->second,
                  .duration_s = video.probe->duration_s,
                  .window = window,
                  .copy_seek_s = std::nullopt,
                  .presentation = presentation_of(*video.probe),
                  .odd_size = has_odd_size(video.probe->width, video.probe->height),
                  .has_timecode = video.probe->has_timecode,
                  .late_start_s = video.probe->late_start_s,
                  .rates = video.probe->rates,
                  .unseekable = false,
                  .sound_end_s = std::nullopt};
  // The streams' own lengths of a video measured by its content are no
  // guide to where its sound ends.
  if (!job.measured_videos.contains(video.key)) facts.sound_end_s = video.probe->sound_end_s;
  facts.reencode = clip_needs_reencode(facts.format, facts.same_format, facts.codecs, facts.presentation);
  // Only a stream copy into AVI loses an edit list; the look costs a run.
  if (!facts.reencode && !facts.same_format && facts.format == "avi") {
    facts.presentation.hidden_lead_in = has_hidden_lead_in(job.run.app, video.path);
    facts.reencode = clip_needs_reencode(facts.format, facts.same_format, facts.codecs, facts.presentation);
  }
  // A seek into a stream whose timestamps jump, or that has none, lands
  // anywhere: such a clip is decoded from the start, on the timeline ffmpeg
  // joins or makes.
  if (job.jumping_videos.contains(video.key)) {
    facts.reencode = true;
    facts.unseekable = true;
  }
  // Out of a transport stream, and into AVI, which has no edit list, a copy
  // shows everything from the keyframe before the window on.
  if ((facts.is_ts || facts.format == "avi") && !facts.reencode) {
    const double start = std::max(window.start_s, 0.0);
    const auto keyframe = find_keyframe_before(job.run.app, video.path, start);
    // No keyframe within reach before the window: a copy would start its
    // picture late or not at all.
    if (!keyframe || start - keyframe->shown_s > MAX_SHOWN_LEAD_IN_S) {
      facts.reencode = true;
    } else {
      facts.copy_seek_s = facts.is_ts ? seek_ahead_of(*keyframe) : seek_onto(*keyframe);
    }
  }
  return facts;
}

std::string clip_name(const CutJob& job, const std::string& stem, const TVideoMoment& moment, std::size_t number,
                      const VideoProbe& probe, const ClipWindow& window) {
  const auto point = [&](double offset_s) {
    return format_file_timestamp(shifted_local_time(probe.creation_time, offset_s, MicrosRounding::HalfAwayFromZero));
  };
  const ClipNameFields fields{.video_stem = stem,
                              .moment_name = moment.name,
                              .moment_number = number,
                              .start_text = point(window.start_s),
                              .end_text = point(window.end_s)};
  return sanitize_file_name(fill_clip_pattern(job.pattern, fields));
}

// --- passes and report ------------------------------------------------------

// The passes of one plan, then the check of what they wrote.
PassOutcome write_clip(CutJob& job, PlannedClip& clip, const std::filesystem::path& wanted,
                       std::optional<OutputFault>& fault) {
  PassOutcome outcome = run_clip_passes(job, clip);
  if (!outcome.ok()) return outcome;
  if (auto checked = inspect_output(clip.paths.output, wanted, clip.plan.expected); !checked) {
    fault = checked.error().fault;
    return PassOutcome::failed(checked.error().text, false);
  }
  return outcome;
}

// A copy that cannot be trusted is made once more by re-encoding, decoded
// from a keyframe its content confirms (the file's index may lie), or from
// the file's start.
PassOutcome reencode_clip(CutJob& job, PlannedClip& clip, const std::filesystem::path& wanted) {
  if (job.run.is_cancelled()) return PassOutcome::failed(std::string(FFMPEG_FAILED_TEXT), true);
  const double start = std::max(clip.facts.window.start_s, 0.0);
  const auto keyframe = clip.facts.is_ts ? std::nullopt : find_keyframe_before(job.run.app, clip.facts.video, start);
  auto h264_args = prepare_h264_args(job.run.app, true, job.format, clip.facts.size_bytes, clip.facts.duration_s);
  if (!h264_args) return PassOutcome::failed(h264_args.error(), false);
  clip.h264_args = std::move(*h264_args);
  clip.plan = plan_clip_reencode(clip.facts, keyframe ? seek_ahead_of(*keyframe) : 0.0);
  clip.paths.temp.reset();
  std::optional<OutputFault> fault;
  return write_clip(job, clip, wanted, fault);
}

// The passes write temporaries; only the verified clip gets a name, the
// first free one, when it is moved into place.
JobStep cut_clip(CutJob& job, PlannedClip& clip, const std::string& name) {
  const std::filesystem::path wanted = unique_name_candidate(job.destination / (name + "." + job.format), 1);
  auto output = TempOutput::create(job.destination, name, job.format, job.run.temporaries());
  if (!output) return finish_with_failure(job.run, output.error());
  clip.paths.output = output->path();
  std::optional<TempOutput> temp;
  PassOutcome outcome = PassOutcome::succeeded();
  if (clip.plan.uses_temp) {
    if (auto made = TempOutput::create(job.destination, name, "mp4", job.run.temporaries()); !made) {
      outcome = PassOutcome::failed(made.error(), false);
    } else {
      temp = std::move(*made);
      clip.paths.temp = temp->path();
    }
  }
  std::optional<OutputFault> fault;
  if (outcome.ok()) outcome = write_clip(job, clip, wanted, fault);
  if (!outcome.ok() && fault && copy_gets_reencoded(clip.facts, *fault)) {
    if (temp) temp->discard();
    temp.reset();
    outcome = reencode_clip(job, clip, wanted);
  }
  if (outcome.ok()) {
    if (auto placed = output->move_into_place(wanted); !placed) outcome = PassOutcome::failed(placed.error(), false);
  }
  if (outcome.ok()) {
    job.done_weight += clip.facts.window.weight_us;
    return std::nullopt;
  }
  // Only what this clip created is removed: its temporaries.
  output->discard();
  if (temp) temp->discard();
  return end_after_failed_pass(job.run, outcome);
}

JobStep cut_moment(CutJob& job, const TVideoMoment& moment, std::size_t number) {
  auto video = examine_video(moment);
  if (!video) return finish_with_failure(job.run, video.error());
  if (!*video) return std::nullopt;
  const std::optional<std::string> stem = video_file_stem((*video)->path);
  if (!stem) return finish_with_failure(job.run, std::string(INVALID_FILENAME_TEXT));
  if (auto probed = probe_once(job, **video); !probed) return finish_with_failure(job.run, probed.error());
  const ClipWindow window = window_of(**video, moment);
  if (!window.is_clip()) return std::nullopt;

  PlannedClip clip;
  clip.facts = clip_facts(job, **video, window);
  // Encoder arguments first: when they cannot be built nothing is started
  // and no name is taken.
  auto h264_args =
      prepare_h264_args(job.run.app, clip.facts.reencode, job.format, clip.facts.size_bytes, clip.facts.duration_s);
  if (!h264_args) return end_without_finish(h264_args.error());
  clip.h264_args = std::move(*h264_args);
  clip.plan = plan_clip_passes(clip.facts);
  clip.paths.video = clip.facts.video;
  return cut_clip(job, clip, clip_name(job, *stem, moment, number, *(*video)->probe, window));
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

JobAnswer run_cut_job(App& app, CutMomentsJobs& jobs, const CutMomentsConfig& config) {
  const auto started = monotonic_now();
  CutJob job{
      .run =
          RunningJob{.app = app, .registry = jobs, .job_id = next_job_id(), .started = started, .events = CUT_EVENTS},
      .destination = config.destination_folder,
      .format = ascii_lower(config.format),
      .pattern = config.filename_pattern,
      .probe_cache = {},
      .size_cache = {},
      .jumping_videos = {},
      .measured_videos = {},
      .total_weight = 0,
      .done_weight = 0};

  if (auto ended = start_job(job, config)) return std::move(*ended);
  if (auto ended = plan_moments(job, config)) return std::move(*ended);
  for (std::size_t i = 0; i < config.moments.size(); ++i) {
    if (job.run.is_cancelled()) return end_as_cancelled(job.run);
    if (auto ended = cut_moment(job, config.moments[i], i + 1)) return std::move(*ended);
  }
  return finish_after_the_last(job.run);
}

}  // namespace torvel
