#include "lib/dispatcher.h"

#include <cstring>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/convert/convert_and_move.h"
#include "commands/cut_moments/cut_moments.h"
#include "commands/preview/prepare_preview.h"
#include "lib/get_videos_stats.h"
#include "platform/app.h"

namespace torvel {

namespace {

using Json = nlohmann::json;

Reply text_reply(std::expected<std::string, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

Reply null_reply(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(nullptr);
}

void run_convert_and_move(Invocation& call) {
  App& app = *call.app;
  auto& jobs = app.lookup_state<ConvertJobs>();
  auto config = read_command_arg<ConvertConfig>(call.cmd, "config", call.payload);
  if (!config) return reply_invocation(call, std::unexpected(config.error()));
  reply_invocation(call, text_reply(convert_and_move(app, jobs, *config)));
}

void run_cancel_convert(Invocation& call) {
  auto job_id = read_command_arg<std::string>(call.cmd, "jobId", call.payload);
  if (!job_id) return reply_invocation(call, std::unexpected(job_id.error()));
  auto& jobs = call.app->lookup_state<ConvertJobs>();
  reply_invocation(call, null_reply(cancel_convert(jobs, *job_id)));
}

void run_cut_moments(Invocation& call) {
  App& app = *call.app;
  auto& jobs = app.lookup_state<CutMomentsJobs>();
  auto config = read_command_arg<CutMomentsConfig>(call.cmd, "config", call.payload);
  if (!config) return reply_invocation(call, std::unexpected(config.error()));
  reply_invocation(call, text_reply(cut_moments(app, jobs, *config)));
}

void run_cancel_cut_moments(Invocation& call) {
  auto job_id = read_command_arg<std::string>(call.cmd, "jobId", call.payload);
  if (!job_id) return reply_invocation(call, std::unexpected(job_id.error()));
  auto& jobs = call.app->lookup_state<CutMomentsJobs>();
  reply_invocation(call, null_reply(cancel_cut_moments(jobs, *job_id)));
}

void run_prepare_preview(Invocation& call) {
  App& app = *call.app;
  auto input = read_command_arg<std::string>(call.cmd, "inputPath", call.payload);
  if (!input) return reply_invocation(call, std::unexpected(input.error()));
  reply_invocation(call, text_reply(prepare_preview(app, *input)));
}

void answer_videos_stats(Invocation& call) {
  auto videos = read_optional_command_arg<std::vector<std::string>>(call.cmd, "videos", call.payload);
  if (!videos) return reply_invocation(call, std::unexpected(videos.error()));
  auto stats = get_videos_stats(*videos);
  if (!stats) return reply_invocation(call, std::unexpected(stats.error()));
  reply_invocation(call, Json{{"files_count", stats->files_count}, {"total_bytes", stats->total_bytes}});
}

void spawn(Invocation& invocation, void (*body)(Invocation&)) {
  App& app = *invocation.app;
  Responder respond = invocation.responder;
  // Without a thread the call fails on its own; the program runs on.
  if (auto started = app.tasks().spawn_task([call = std::move(invocation), body]() mutable { body(call); });
      !started) {
    respond(std::unexpected(started.error()));
  }
}

// `name` already has the command's length.
template <std::size_t N>
bool is(std::string_view name, const char (&command)[N]) {
  return std::memcmp(name.data(), command, N - 1) == 0;
}

}  // namespace

bool dispatch_command(Invocation& invocation) {
  const std::string_view name = invocation.cmd;
  // One branch on the length, then one or two exact comparisons.
  switch (name.size()) {
    case 11:
      if (is(name, "cut_moments")) return spawn(invocation, run_cut_moments), true;
      return false;
    case 14:
      if (is(name, "cancel_convert")) return spawn(invocation, run_cancel_convert), true;
      return false;
    case 15:
      if (is(name, "prepare_preview")) return spawn(invocation, run_prepare_preview), true;
      return false;
    case 16:
      if (is(name, "convert_and_move")) return spawn(invocation, run_convert_and_move), true;
      if (is(name, "get_videos_stats")) return answer_videos_stats(invocation), true;
      return false;
    case 18:
      if (is(name, "cancel_cut_moments")) return spawn(invocation, run_cancel_cut_moments), true;
      return false;
    default:
      return false;
  }
}

}  // namespace torvel
