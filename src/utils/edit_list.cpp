/*
 * Decides whether a video's first packet is marked for discarding, the sign of an edit list hiding
 * its start. has_hidden_lead_in runs ffprobe with lead_in_probe_args and reads its CSV listing
 * through lead_in_from_listing; a missing tool, a failed run or a listing without a packet line
 * all count as no hidden lead-in.
 */
#include "utils/edit_list.h"

#include "platform/core/child_process.h"
#include "platform/core/text.h"
#include "utils/tool_paths.h"

namespace torvel {

std::vector<std::string> lead_in_probe_args(const std::filesystem::path& video) {
  // "%+#1" reads one packet from the start of the selected stream, so the listing holds at most
  // one packet line.
  return {"-v",
          "error",
          "-select_streams",
          "v:0",
          "-read_intervals",
          "%+#1",
          "-show_entries",
          "packet=flags",
          "-of",
          "csv",
          "-format_whitelist",
          INPUT_FORMAT_WHITELIST,
          media_path_arg(video)};
}

bool lead_in_from_listing(std::string_view listing) {
  for (const std::string_view line : split_lines(listing)) {
    const auto fields = split_at(line, ',');
    if (fields.size() < 2 || fields[0] != "packet") continue;
    // ffprobe marks a packet the demuxer wants dropped with "D".
    return fields[1].find('D') != std::string_view::npos;
  }
  return false;
}

bool has_hidden_lead_in(App& app, const std::filesystem::path& video) {
  auto command = tool_command(app, "ffprobe");
  if (!command) return false;
  add_args(*command, lead_in_probe_args(video));
  auto output = run_to_completion(*command);
  if (!output || output->exit_code != 0) return false;
  return lead_in_from_listing(output->stdout_bytes);
}

}  // namespace torvel
