#include "commands/preview/prepare_preview.h"

#include <filesystem>
#include <optional>

#include "commands/preview/preview_args.h"
#include "commands/preview/preview_cache.h"
#include "commands/preview/preview_files.h"
#include "commands/preview/preview_gates.h"
#include "commands/preview/preview_key.h"
#include "commands/preview/preview_pass_queue.h"
#include "commands/preview/preview_passes.h"
#include "platform/core/file_system.h"
#include "platform/core/page_events.h"
#include "utils/content_length.h"
#include "utils/finish_event.h"
#include "utils/output_check.h"
#include "utils/probe_memo.h"
#include "utils/temp_output.h"
#include "utils/video_types.h"

namespace torvel {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<std::filesystem::path, std::string>;

constexpr std::string_view RACE_TEXT = "Preview generation race; please retry";

struct GenerationPlan {
  std::filesystem::path source;
  std::filesystem::path preview;
  FileTicks source_modified = 0;
  bool transport_stream = false;
  std::optional<std::string> duration;
  double duration_s = 0.0;    // the source's, which the preview must match
  double late_start_s = 0.0;  // less the source's late first frame
  PreviewPassBounds bounds;
  std::string stem;
  PreviewCacheKey key = 0;
};

std::expected<std::string, std::string> finish(App& app, Clock::time_point started, const Outcome& outcome) {
  if (outcome) {
    std::string path = path_text(*outcome);
    emit_finish_event(app, page_events::preview_finish,
                      FinishRecord{.job_id = std::nullopt,
                                   .ending = Ending::Succeeded,
                                   .started = started,
                                   .extra = nlohmann::json{{"path", path}}});
    return path;
  }
  emit_finish_event(app, page_events::preview_finish,
                    FinishRecord{.job_id = std::nullopt,
                                 .ending = Ending::Failed,
                                 .started = started,
                                 .extra = nlohmann::json{{"error", outcome.error()}}});
  return std::unexpected(outcome.error());
}

// The passes write the partial file, which is renamed over the preview only
// once ffmpeg succeeded and the file has been read back whole, so the
// preview's name never holds an unfinished file. Passes that succeed without
// writing anything leave the preview missing, which the caller reports.
std::expected<void, std::string> write_preview(App& app, const GenerationPlan& plan, TempOutput& partial,
                                               Clock::duration budget) {
  // Held until the passes and the read-back end; each pass's budget starts
  // when its ffmpeg does, not while the request waits here.
  const PreviewPassTurn turn = wait_for_preview_pass_turn(app);
  std::expected<void, std::string> written;
  if (plan.transport_stream) {
    auto folder = ensure_previews_dir(app);
    if (!folder) return std::unexpected(folder.error());
    written = run_transport_stream_passes(app, plan.duration, plan.source,
                                          *folder / intermediate_file_name(plan.stem, plan.key), partial, budget,
                                          plan.bounds);
  } else {
    written = run_preview_pass(app, std::nullopt, plan.source, partial, false, budget, plan.bounds);
  }
  if (written) {
    // Still as the claim made it: ffmpeg wrote nothing.
    auto meta = file_metadata(partial.path());
    if (meta && meta->size == 0) return {};
    written = verify_output(
        partial.path(), plan.preview,
        OutputExpectation{
            .video = true, .audio = false, .duration_s = plan.duration_s, .late_start_s = plan.late_start_s});
  }
  if (written) written = partial.move_over(plan.preview);
  return written;
}

Outcome generate_preview(App& app, const GenerationPlan& plan, Clock::duration budget) {
  // Another request may have made it while this one waited.
  if (preview_cache_valid(plan.source_modified, plan.preview)) return plan.preview;
  // Held until the generation ends: another program making the same preview
  // meanwhile waits for it, and no clean-up takes it while it is written.
  auto partial = TempOutput::claim(plan.preview.parent_path() / partial_preview_file_name(plan.stem, plan.key), budget);
  if (!partial) return std::unexpected(partial.error().held ? std::string(RACE_TEXT) : partial.error().text);
  if (preview_cache_valid(plan.source_modified, plan.preview)) return plan.preview;
  delete_file(plan.preview);
  if (auto written = write_preview(app, plan, *partial, budget); !written) return std::unexpected(written.error());
  if (preview_cache_valid(plan.source_modified, plan.preview)) return plan.preview;
  delete_file(plan.preview);
  return std::unexpected(std::string("Unable to generate preview"));
}

}  // namespace

std::expected<std::string, std::string> build_preview(App& app, const std::string& input_path, Clock::duration budget,
                                                      std::uint64_t size_headroom) {
  const Clock::time_point started = Clock::now();
  const std::filesystem::path source(input_path);
  if (!torvel::is_regular_file(source))
    return finish(app, started, std::unexpected(std::string("Input file not found")));

  auto folder = ensure_previews_dir(app);
  if (!folder) return std::unexpected(folder.error());
  clean_old_previews(*folder);
  remove_stale_preview_temporaries(*folder);

  auto meta = file_metadata(source);
  if (!meta) return std::unexpected(meta.error());
  auto probe = remembered_probe(app, source);
  if (!probe) return std::unexpected(probe.error());
  if (auto video = require_video_stream(*probe, source); !video) {
    return finish(app, started, std::unexpected(video.error()));
  }
  const bool jumps = measure_by_content(app, source, *probe) == MeasuredLength::UnseekableContent;

  GenerationPlan plan;
  plan.source = source;
  plan.source_modified = to_file_ticks(meta->modified);
  plan.transport_stream = is_transport_stream(source);
  plan.duration = duration_text(probe->duration_s);
  plan.duration_s = probe->duration_s;
  plan.late_start_s = probe->late_start_s;
  plan.bounds = PreviewPassBounds{.max_bytes = preview_size_bound(meta->size, size_headroom), .timestamp_jumps = jumps};
  plan.stem = preview_stem(source);
  plan.key = preview_cache_key(PreviewSource{input_path, meta->size, filetime_to_unix_secs(plan.source_modified),
                                             probe->video_codec, plan.transport_stream});

  folder = ensure_previews_dir(app);
  if (!folder) return std::unexpected(folder.error());
  plan.preview = *folder / preview_file_name(plan.stem, plan.key);

  const auto cached = [&] { return preview_cache_valid(plan.source_modified, plan.preview); };
  if (cached()) return finish(app, started, plan.preview);

  const auto gate = preview_gate(plan.key);
  switch (await_generation_turn(app, gate, cached)) {
    case GateTurn::Cached:
      return finish(app, started, plan.preview);
    case GateTurn::Race:
      return finish(app, started, std::unexpected(std::string(RACE_TEXT)));
    case GateTurn::Generate:
      break;
  }
  const Outcome outcome = [&] {
    // Released whatever the generation ends with, before the event.
    struct Release {
      PreviewGate& gate;
      ~Release() { release_preview_generation(gate); }
    } release{*gate};
    return generate_preview(app, plan, budget);
  }();
  return finish(app, started, outcome);
}

std::expected<std::string, std::string> prepare_preview(App& app, const std::string& input_path) {
  return build_preview(app, input_path, PREVIEW_TIME_BUDGET);
}

}  // namespace torvel
