/*
 * Maps a pass's position to its share of the file's weight, and turns a FileProgress into the
 * progress event's JSON payload.
 */
#include "commands/convert/convert_progress.h"

namespace torvel {

double pass_share_us(PassKind kind, double current_us, double weight_us) {
  switch (kind) {
    case PassKind::TsA:
      // With a weight of 10 s, TsA at 4 s gives 2 s and TsB at 4 s gives 5 + 2 = 7 s, so the two
      // halves fill 0 to 10 s in turn.
      return 0.5 * current_us;
    case PassKind::TsB:
      return 0.5 * weight_us + 0.5 * current_us;
    case PassKind::Main:
    case PassKind::Remux:
      break;
  }
  return current_us;
}

nlohmann::json progress_payload(const FileProgress& p) {
  return nlohmann::json{{"job_id", p.job_id},         {"percentage", json_number(p.percentage)},
                        {"file_index", p.file_index}, {"files_total", p.files_total},
                        {"filename", p.filename},     {"file_kbps", json_number(p.file_kbps)},
                        {"file_bytes", p.file_bytes}, {"file_out_time_us", json_number(p.file_out_time_us)}};
}

}  // namespace torvel
