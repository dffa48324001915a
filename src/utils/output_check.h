// Whether a file a tool wrote holds what the pass asked for. An exit code of
// 0 is not enough: ffmpeg that fails to write the end of a file (a full
// disk) says so and still exits 0, leaving a file nothing can play. Shared
// by the conversion, cutting and preview jobs: nothing is reported as
// written, no original is removed and no preview is put in place before
// this has passed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/container_reader.h"

namespace torvel {

struct OutputExpectation {
  bool video = false;  // the pass mapped a video stream
  bool audio = false;  // the pass mapped an audio stream the source has
  // What the output should last; not checked unless finite and above 0.
  double duration_s = 0.0;
  // A stream copy starts at the keyframe before the asked start and may
  // last up to this much longer.
  double lead_in_s = 0.0;
  // The source's late first frame (`VideoProbe::late_start_s`): an output
  // may start at that frame and be this much shorter.
  double late_start_s = 0.0;
  // A stream copy: its picture must decode from its first packet and be
  // shown from the start, give or take this much.
  std::optional<double> first_picture_slack_s{};
};

// Why an output fails its check. A copy that fails on its length alone, or
// whose first picture is broken or late, may be made again by re-encoding.
enum class OutputFault { Unreadable, Streams, Length, Picture };

struct OutputFailure {
  OutputFault fault = OutputFault::Unreadable;
  std::string text;
};

// The slack every whole output stays within: the larger of 1 s and 2 %.
[[nodiscard]] double duration_tolerance_s(double duration_s);

// Checks what reading the output back listed; the texts name `shown_as`.
[[nodiscard]] std::expected<void, OutputFailure> inspect_output_listing(const ContainerListing& listing,
                                                                        const OutputExpectation& expected,
                                                                        std::string_view shown_as);
[[nodiscard]] std::expected<void, std::string> check_output_listing(const ContainerListing& listing,
                                                                    const OutputExpectation& expected,
                                                                    std::string_view shown_as);

// Flushes `file` to disk, reads it back in this process and checks it. A
// failure is "Output file <shown_as> is not complete: <reason>".
[[nodiscard]] std::expected<void, OutputFailure> inspect_output(const std::filesystem::path& file,
                                                                const std::filesystem::path& shown_as,
                                                                const OutputExpectation& expected);
[[nodiscard]] std::expected<void, std::string> verify_output(const std::filesystem::path& file,
                                                             const std::filesystem::path& shown_as,
                                                             const OutputExpectation& expected);

}  // namespace torvel
