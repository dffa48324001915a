/*
 * Checks the ffmpeg argument lists that the preview command builds by comparing each builder's
 * output with a list put together from fixed pieces in the order ffmpeg needs them. Each encoding
 * case chains encoding_pass_input_args, append_preview_encoder_args and one of the two output
 * appenders on one vector, so it shows where every piece lands. The remux case checks the
 * single-call copy pass, and the filter and duration cases pin exact strings.
 */
#include "commands/preview/preview_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "utils/encoder.h"

namespace torvel {
namespace {

using Args = std::vector<std::string>;

// Every pass starts with these: overwrite the output, log errors only and never read standard
// input.
const Args kHead = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
// Tolerant demuxing options, expected right after kHead and before any -t, and only when the ts
// flag is true.
const Args kTs = {"-analyzeduration",
                  "5M",
                  "-probesize",
                  "5M",
                  "-fflags",
                  "+genpts+discardcorrupt+igndts",
                  "-err_detect",
                  "ignore_err",
                  "-avoid_negative_ts",
                  "make_zero",
                  "-max_interleave_delta",
                  "0"};
// Keeps the first video stream; the trailing ? lets a file without one pass the map, while audio,
// subtitles and data are dropped.
const Args kVideoOnly = {"-map", "0:v:0?", "-an", "-sn", "-dn"};
// Every input is read only by the demuxers of the accepted containers.
const Args kWhitelist = {"-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska"};
// What the encoder builder appends for x264, between the input and the
// output part.
const Args kX264 = {"-c:v",    "libx264",    "-pix_fmt",     "yuv420p",
                    "-preset", "ultrafast",  "-crf",         "32",
                    "-tune",   "fastdecode", "-x264-params", "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1"};

// Concatenates the pieces in order, so an expected list reads as the same sections the builders
// append.
Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The direct filter lets the scaler keep sizes even, while the intermediate one caps the height at
// the source's own and rounds both sides down to even numbers in a second scale.
TEST(PreviewArgs, Filters) {
  EXPECT_EQ(DIRECT_FILTER, "fps=24,scale=-2:720:force_original_aspect_ratio=decrease:force_divisible_by=2");
  // The size pins the escaped comma inside min() as one backslash in the value, which the doubled
  // C++ escape hides when reading the literal.
  EXPECT_EQ(INTERMEDIATE_FILTER.size(), 99u);
  EXPECT_EQ(INTERMEDIATE_FILTER,
            "fps=24,scale=-2:min(720\\,ih):force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2");
}

// Only the matroska intermediate output lacks +faststart, and -t sits between kTs and the
// whitelist only when a duration is given.
TEST(PreviewArgs, EncodingPasses) {
  const struct {
    const char* what;
    std::optional<std::string> duration;
    bool ts;
    bool intermediate;
    Args expected;
  } cases[] = {
      {"plain direct pass", std::nullopt, false, false,
       join({kHead,
             kWhitelist,
             {"-i", "/in/a.mp4"},
             kVideoOnly,
             kX264,
             {"-vf", "fps=24,scale=-2:720:force_original_aspect_ratio=decrease:force_divisible_by=2", "-threads", "0",
              "-movflags", "+faststart", "-f", "mp4", "/out/p.mp4"}})},
      {"tolerant fallback with a duration", "12.500", true, false,
       join({kHead,
             kTs,
             {"-t", "12.500"},
             kWhitelist,
             {"-i", "/in/a.mp4"},
             kVideoOnly,
             kX264,
             {"-vf", std::string(DIRECT_FILTER), "-threads", "0", "-movflags", "+faststart", "-f", "mp4",
              "/out/p.mp4"}})},
      {"pass 1 with a duration", "3.000", true, true,
       join({kHead,
             kTs,
             {"-t", "3.000"},
             kWhitelist,
             {"-i", "/in/a.mp4"},
             kVideoOnly,
             kX264,
             {"-vf", std::string(INTERMEDIATE_FILTER), "-threads", "0", "-f", "matroska", "/out/p.mp4"}})},
      {"pass 1 without a duration", std::nullopt, true, true,
       join({kHead,
             kTs,
             kWhitelist,
             {"-i", "/in/a.mp4"},
             kVideoOnly,
             kX264,
             {"-vf", std::string(INTERMEDIATE_FILTER), "-threads", "0", "-f", "matroska", "/out/p.mp4"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The appenders extend this vector in place, so the order of the three calls is the order of
    // the sections expected.
    Args args = encoding_pass_input_args(c.duration, "/in/a.mp4", c.ts);
    append_preview_encoder_args(H264Encoder{"libx264", EncoderKind::X264}, args, "32", "ultrafast");
    if (c.intermediate) {
      append_intermediate_pass_output(args, "/out/p.mp4");
    } else {
      append_direct_pass_output(args, "/out/p.mp4");
    }
    EXPECT_EQ(args, c.expected);
  }
}

TEST(PreviewArgs, RemuxPass) {
  const Args expected = join({kHead,
                              kWhitelist,
                              {"-i", "/p/intermediate.mkv"},
                              kVideoOnly,
                              {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", "/p/preview.mp4"}});
  const Args args = remux_pass_args("/p/intermediate.mkv", "/p/preview.mp4");
  EXPECT_EQ(args, expected);
  // 5 head + 2 whitelist + 2 input + 5 map + 7 copy and output options give 21, with no kTs and no
  // encoder piece.
  EXPECT_EQ(args.size(), 21u);
}

TEST(PreviewArgs, DurationText) {
  const struct {
    double seconds;
    std::optional<std::string> text;
  } cases[] = {
      {12.5, "12.500"},
      {0.0004, "0.000"},
      {1.0 / 3.0, "0.333"},
      {3600.0, "3600.000"},
      {0.0, std::nullopt},
      {-1.0, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  // Text has three decimals, so 0.0004 still gives "0.000"; zero, negative, infinite and NaN give
  // no value at all.
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace torvel
