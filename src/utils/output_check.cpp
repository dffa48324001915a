#include "utils/output_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "platform/linux/child_process.h"
#include "platform/linux/file_system.h"
#include "utils/number_text.h"
#include "utils/tool_paths.h"

namespace torvel {

namespace {

using Json = nlohmann::json;

std::string seconds(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (error != std::errc()) return "?";
  return std::string(buffer, end) + " s";
}

std::unexpected<std::string> incomplete(std::string_view shown_as, std::string_view reason) {
  return std::unexpected("Output file " + std::string(shown_as) + " is not complete: " + std::string(reason));
}

bool has_stream(const Json& streams, std::string_view type) {
  return std::ranges::any_of(streams, [&](const Json& stream) {
    if (!stream.is_object()) return false;
    auto it = stream.find("codec_type");
    return it != stream.end() && it->is_string() && it->get<std::string>() == type;
  });
}

std::optional<double> listed_duration(const Json& document) {
  auto format = document.find("format");
  if (format == document.end() || !format->is_object()) return std::nullopt;
  auto duration = format->find("duration");
  if (duration == format->end() || !duration->is_string()) return std::nullopt;
  auto value = read_decimal_number(trim_unicode(duration->get<std::string>()));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

double duration_tolerance_s(double duration_s) { return std::max(1.0, 0.02 * std::abs(duration_s)); }

std::vector<std::string> output_probe_args(const std::filesystem::path& file) {
  return json_probe_args("format=duration:stream=index,codec_type", file);
}

std::expected<void, std::string> check_output_listing(std::string_view listing, const OutputExpectation& expected,
                                                      std::string_view shown_as) {
  const Json document = Json::parse(listing, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return incomplete(shown_as, "ffprobe cannot read it");
  const Json empty = Json::array();
  auto streams_it = document.find("streams");
  const Json& streams = streams_it != document.end() && streams_it->is_array() ? *streams_it : empty;
  if (streams.empty()) return incomplete(shown_as, "it holds no stream");
  if (expected.video && !has_stream(streams, "video")) return incomplete(shown_as, "it has no video stream");
  if (expected.audio && !has_stream(streams, "audio")) return incomplete(shown_as, "it has no audio stream");
  if (!std::isfinite(expected.duration_s) || expected.duration_s <= 0) return {};
  const auto duration = listed_duration(document);
  if (!duration) return incomplete(shown_as, "it has no duration");
  const double slack = duration_tolerance_s(expected.duration_s);
  const double lead_in = std::isfinite(expected.lead_in_s) ? std::max(expected.lead_in_s, 0.0) : 0.0;
  if (*duration < expected.duration_s - slack || *duration > expected.duration_s + lead_in + slack) {
    return incomplete(shown_as, "it lasts " + seconds(*duration) + " instead of " + seconds(expected.duration_s));
  }
  return {};
}

std::expected<void, std::string> verify_output(App& app, const std::filesystem::path& file,
                                               const std::filesystem::path& shown_as,
                                               const OutputExpectation& expected) {
  const std::string shown = utf8_lossy(shown_as.native());
  if (auto flushed = flush_file(file); !flushed) return incomplete(shown, flushed.error());
  auto command = tool_command(app, "ffprobe");
  if (!command) return std::unexpected(command.error());
  add_args(*command, output_probe_args(file));
  auto output = run_to_completion(*command);
  if (!output) return incomplete(shown, output.error());
  if (output->exit_code != 0) {
    const std::string said(trim_unicode(utf8_lossy(output->stderr_bytes)));
    return incomplete(shown,
                      said.empty() ? std::string("ffprobe cannot read it") : "ffprobe cannot read it (" + said + ")");
  }
  return check_output_listing(output->stdout_bytes, expected, shown);
}

}  // namespace torvel
