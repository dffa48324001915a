#include "lib/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "commands/cancel_convert/cancel_convert.h"
#include "commands/cancel_cut_moments/cancel_cut_moments.h"
#include "commands/convert/convert_and_move.h"
#include "commands/cut_moments/cut_moments.h"
#include "commands/preview/prepare_preview.h"
#include "lib/get_videos_stats.h"
#include "platform/core/app.h"

namespace torvel {

namespace {

using Json = nlohmann::json;

// A job command: its registry, then its "config"; answers the job id once
// the whole job has ended.
template <typename Jobs, typename Config, std::expected<std::string, std::string> (*body)(App&, Jobs&, const Config&)>
void run_job(Invocation& call) {
  App& app = *call.app;
  auto& jobs = app.lookup_state<Jobs>();
  auto config = read_command_arg<Config>(call.cmd, "config", call.payload);
  if (!config) return reply_invocation(call, std::unexpected(config.error()));
  reply_invocation(call, reply_from(body(app, jobs, *config)));
}

// A cancel command: its "jobId", then its registry.
template <typename Jobs, std::expected<void, std::string> (*body)(Jobs&, const std::string&)>
void run_cancel(Invocation& call) {
  auto job_id = read_command_arg<std::string>(call.cmd, "jobId", call.payload);
  if (!job_id) return reply_invocation(call, std::unexpected(job_id.error()));
  auto& jobs = call.app->lookup_state<Jobs>();
  reply_invocation(call, reply_from(body(jobs, *job_id)));
}

void run_prepare_preview(Invocation& call) {
  App& app = *call.app;
  auto input = read_command_arg<std::string>(call.cmd, "inputPath", call.payload);
  if (!input) return reply_invocation(call, std::unexpected(input.error()));
  reply_invocation(call, reply_from(prepare_preview(app, *input)));
}

void answer_videos_stats(Invocation& call) {
  // Views of the payload's texts, which outlives the count.
  auto videos = read_optional_command_arg<std::vector<std::string_view>>(call.cmd, "videos", call.payload);
  if (!videos) return reply_invocation(call, std::unexpected(videos.error()));
  auto stats = get_videos_stats(*videos);
  if (!stats) return reply_invocation(call, std::unexpected(stats.error()));
  reply_invocation(call, Json{{"files_count", stats->files_count}, {"total_bytes", stats->total_bytes}});
}

// The thread a command's handler runs on.
enum class Runs { inline_on_caller, own_task };

struct Command {
  std::string_view name;
  void (*handler)(Invocation&);
  Runs runs;
};

constexpr Command commands[] = {
    {"get_videos_stats", answer_videos_stats, Runs::inline_on_caller},
    {"convert_and_move", run_job<ConvertJobs, ConvertConfig, convert_and_move>, Runs::own_task},
    {"cancel_convert", run_cancel<ConvertJobs, cancel_convert>, Runs::own_task},
    {"cut_moments", run_job<CutMomentsJobs, CutMomentsConfig, cut_moments>, Runs::own_task},
    {"cancel_cut_moments", run_cancel<CutMomentsJobs, cancel_cut_moments>, Runs::own_task},
    {"prepare_preview", run_prepare_preview, Runs::own_task},
};

// For each name length, the rows of that length (-1: none), made at compile
// time: matching a name is one step on its length, then one or two
// comparisons of that width, with no allocation.
constexpr std::size_t longest_name =
    std::ranges::max(commands, {}, [](const Command& c) { return c.name.size(); }).name.size();
using RowsOfLength = std::array<int, 2>;
constexpr auto rows_by_length = [] {
  std::array<RowsOfLength, longest_name + 1> rows{};
  for (auto& row : rows) row = {-1, -1};
  for (int i = 0; i < static_cast<int>(std::size(commands)); ++i) {
    auto& row = rows[commands[i].name.size()];
    if (row[1] >= 0) throw "more than two command names of one length";
    (row[0] < 0 ? row[0] : row[1]) = i;
  }
  return rows;
}();

}  // namespace

std::vector<std::string_view> dispatched_command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : commands) names.push_back(command.name);
  return names;
}

bool dispatch_command(Invocation& invocation) {
  const std::string_view name = invocation.cmd;
  if (name.size() >= rows_by_length.size()) return false;
  for (const int row : rows_by_length[name.size()]) {
    if (row < 0) return false;
    const Command& command = commands[row];
    if (std::memcmp(name.data(), command.name.data(), name.size()) != 0) continue;
    if (command.runs == Runs::inline_on_caller) {
      command.handler(invocation);
    } else {
      App& app = *invocation.app;
      Responder respond = invocation.responder;
      // Without a thread the call fails on its own; the program runs on.
      if (auto started = app.tasks().spawn_task(
              [call = std::move(invocation), handler = command.handler]() mutable { handler(call); });
          !started) {
        respond(std::unexpected(started.error()));
      }
    }
    return true;
  }
  return false;
}

}  // namespace torvel
