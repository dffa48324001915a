// The argument lists of the ffmpeg passes that write a preview.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// Both sides of the direct pass's picture are rounded down to even numbers:
// H.264 encoders refuse odd sizes, which a portrait source would give.
inline constexpr std::string_view DIRECT_FILTER =
    "fps=24,scale=-2:720:force_original_aspect_ratio=decrease:force_divisible_by=2";
inline constexpr std::string_view INTERMEDIATE_FILTER =
    "fps=24,scale=-2:min(720\\,ih):force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2";

// The probed duration with three decimals ("12.500"); nothing unless it is
// finite and above zero.
[[nodiscard]] std::optional<std::string> duration_text(double duration_s);

// Paths come already written as ffmpeg arguments.

// Head, the tolerant input options when asked for (their form for a source
// whose timestamps jump, when it does), "-t" when a duration is given, the
// input, and "video only".
[[nodiscard]] std::vector<std::string> encoding_pass_input_args(const std::optional<std::string>& duration,
                                                                const std::string& input, bool ts_input_options,
                                                                bool timestamp_jumps = false);
void append_direct_pass_output(std::vector<std::string>& args, const std::string& output);
void append_intermediate_pass_output(std::vector<std::string>& args, const std::string& intermediate);
[[nodiscard]] std::vector<std::string> remux_pass_args(const std::string& intermediate, const std::string& output);

}  // namespace torvel
