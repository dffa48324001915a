/*
 * Tests how an H.264 encoder is picked from ffmpeg's encoder listing and how encoder and bit-rate
 * arguments are built for previews and jobs. The listing parsers and argument builders are checked
 * on fixed text and numbers. job_bit_rates feeds the builders, which round and clamp.
 * detect_h264_encoder runs a scripted fake ffmpeg and keeps its first success in an EncoderCache,
 * and later calls answer from that cache. The last tests use the installed ffmpeg and the
 * process-wide cache.
 */
#include "utils/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "utils/bit_rates.h"

namespace torvel {
namespace {

using Args = std::vector<std::string>;

// Header lines that listing() puts before the encoder lines. None of them names an encoder, so the
// header alone must yield no choice.
const char* const kListingHead =
    "Encoders:\n"
    " V..... = Video\n"
    " A..... = Audio\n"
    " ------\n";

std::string listing(std::initializer_list<const char*> lines) {
  std::string text = kListingHead;
  for (const char* line : lines) text += std::string(line) + "\n";
  return text;
}

// Lines as this machine's ffmpeg 5.1 lists them.
const char* const kX264 = " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)";
const char* const kOpenH264 =
    " V....D libopenh264          OpenH264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)";
const char* const kNvenc = " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)";
const char* const kMf = " V....D h264_mf              H264 via MediaFoundation (codec h264)";
const char* const kNative = " V....D h264                 H.264 (codec h264)";

// The table sets the preference order: libx264, then libopenh264, then the native h264, whatever
// their order in the listing. The kNvenc and kMf lines never qualify, and every failure gives the
// same error text.
TEST(EncoderListing, TableOfListingsGivesTheChoice) {
  struct Case {
    std::string listing;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {listing({kOpenH264, kX264}), "libx264"},
      {listing({kX264}), "libx264"},
      {listing({kOpenH264, kNvenc}), "libopenh264"},
      {listing({kNvenc, kNative}), "h264"},
      {listing({kNvenc}), std::nullopt},
      {listing({kMf, kNvenc}), std::nullopt},
      {listing({}), std::nullopt},
      {"", std::nullopt},
      // Carriage returns before the line feeds, and tabs between the pieces.
      {"Encoders:\r\n V....D\tlibopenh264\tOpenH264\r\n", "libopenh264"},
      // A description that merely mentions the name does not count.
      {listing({" V....D mpeg4                libx264 libopenh264 h264"}), std::nullopt},
      {listing({"libx264"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    auto chosen = choose_h264_encoder(c.listing);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(chosen->name, *c.chosen);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error(), "No H.264 encoder found in bundled ffmpeg");
    }
  }
  EXPECT_EQ(choose_h264_encoder(listing({kX264}))->kind, EncoderKind::X264);
  EXPECT_EQ(choose_h264_encoder(listing({kOpenH264}))->kind, EncoderKind::OpenH264);
  EXPECT_EQ(choose_h264_encoder(listing({kNative}))->kind, EncoderKind::Other);
}

// A line matches only when its second whitespace-separated piece equals the name byte for byte. A
// longer name, other letter case or a one-piece line fails. Blank lines and leading spaces do not
// matter.
TEST(EncoderListing, NameIsTheSecondPieceExactly) {
  EXPECT_TRUE(encoder_listed(" V....D libx264 x", "libx264"));
  EXPECT_FALSE(encoder_listed(" V....D libx264rgb x", "libx264"));
  EXPECT_FALSE(encoder_listed(" V....D LIBX264 x", "libx264"));
  EXPECT_FALSE(encoder_listed("libx264", "libx264"));
  EXPECT_TRUE(encoder_listed("first\n\n  V libx264", "libx264"));
  EXPECT_TRUE(encoder_listed("V\xE2\x80\x83libx264", "libx264"));  // an em space separates as well
}

const H264Encoder kX264Encoder{"libx264", EncoderKind::X264};
const H264Encoder kOpenH264Encoder{"libopenh264", EncoderKind::OpenH264};

// libx264 gets -crf: previews add -tune fastdecode and a fixed 48-frame GOP without B-frames, and
// jobs add -preset and high profile. libopenh264 gets no -crf or -preset. Its previews use a fixed
// 1200k/1500k/3000k rate, and its jobs set -b:v at 0.9 of the max rate, so 600 gives 540k; x264
// jobs do the same, with 8800 giving 7920k.
TEST(EncoderArgs, PreviewAndJobArgumentsForEachKind) {
  Args preview_x264, preview_other, job_x264, job_other;
  append_preview_encoder_args(kX264Encoder, preview_x264, "32", "ultrafast");
  append_preview_encoder_args(kOpenH264Encoder, preview_other, "32", "ultrafast");
  append_job_encoder_args(kX264Encoder, job_x264, "23", "fast", 8800, 17600);
  append_job_encoder_args(kOpenH264Encoder, job_other, "23", "fast", 600, 1200);
  EXPECT_EQ(preview_x264, (Args{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "32", "-tune",
                                "fastdecode", "-x264-params", "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1"}));
  EXPECT_EQ(preview_other, (Args{"-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-b:v", "1200k", "-maxrate", "1500k",
                                 "-bufsize", "3000k"}));
  EXPECT_EQ(job_x264, (Args{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", "-preset", "fast", "-profile:v",
                            "high", "-b:v", "7920k", "-maxrate", "8800k", "-bufsize", "17600k"}));
  EXPECT_EQ(job_other, (Args{"-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-profile:v", "high", "-b:v", "540k",
                             "-maxrate", "600k", "-bufsize", "1200k"}));
}

// The builders push onto the end, so arguments already in the vector stay in front.
TEST(EncoderArgs, BuildersOnlyAppend) {
  Args args{"-i", "x"};
  append_job_encoder_args(kOpenH264Encoder, args, "23", "fast", 600, 1200);
  EXPECT_EQ(args.front(), "-i");
  EXPECT_EQ(args[2], "-c:v");
}

struct RateCase {
  double v, m, b;
  Args expected;
};

// Each figure is rounded to the nearest whole k, with halves going up: 540.5 gives 541. It is then
// held in range: -b:v from 200k to 100000k, -maxrate from 300k to 100000k, -bufsize from 600k to
// 200000k. NaN and negatives fall to the lower bounds, infinity to the upper.
TEST(BitrateArgs, RoundingFloorsAndCeilings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<RateCase> cases = {
      {150.4, 299.5, 599.5, {"-b:v", "200k", "-maxrate", "300k", "-bufsize", "600k"}},
      {540.5, 600.5, 1200.5, {"-b:v", "541k", "-maxrate", "601k", "-bufsize", "1201k"}},
      {199.5, 300.4, 600.49, {"-b:v", "200k", "-maxrate", "300k", "-bufsize", "600k"}},
      {nan, nan, nan, {"-b:v", "200k", "-maxrate", "300k", "-bufsize", "600k"}},
      {-inf, -1e300, -5, {"-b:v", "200k", "-maxrate", "300k", "-bufsize", "600k"}},
      // A source whose duration reads as 0 gives absurd figures; they are held
      // within what the encoders accept.
      {inf, 8.8e10, 1.76e11, {"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "200000k"}},
      {1e300, 1e19, 9.3e18, {"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "200000k"}},
      {99999.5, 100000.4, 199999.4, {"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "199999k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + " " + std::to_string(c.m) + " " + std::to_string(c.b));
    Args args;
    push_bitrate_args(args, c.v, c.m, c.b);
    EXPECT_EQ(args, c.expected);
  }
}

// Zero seconds divides by 0.001 s, so 600,000,000 bytes come to 4,800,000,000 kbit/s. The builder
// still brings the last six arguments down to the caps.
TEST(BitrateArgs, JobRatesOfAZeroDurationSourceStayInRange) {
  const auto rates = job_bit_rates(600'000'000.0, 0.0);
  Args args;
  append_job_encoder_args(kOpenH264Encoder, args, "23", "fast", rates.maxrate, rates.bufsize);
  EXPECT_EQ(Args(args.end() - 6, args.end()), (Args{"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "200000k"}));
}

// kbps is bytes × 8 / seconds / 1000, so 600,000,000 over 600 s gives 8000. maxrate is 1.1 × kbps
// and bufsize is twice maxrate. kbps is raised to at least 200 and maxrate to at least 600: 1000
// bytes over 10 s gives 200, 600 and 1200. Negative, NaN or sub-millisecond durations divide by
// 0.001.
TEST(BitrateArgs, JobRateFigures) {
  struct Case {
    double size, seconds, kbps, maxrate, bufsize;
  };
  const std::vector<Case> cases = {
      {600'000'000, 600, 8000, 8800, 17600}, {600'000'000, 60, 80000, 88000, 176000}, {1000, 10, 200, 600, 1200},
      {1000, 0.0005, 8000, 8800, 17600},  // the divisor is at least 0.001 s
      {1000, -3, 8000, 8800, 17600},
  };
  for (const auto& c : cases) {
    const auto rates = job_bit_rates(c.size, c.seconds);
    EXPECT_DOUBLE_EQ(rates.kbps, c.kbps) << c.size << " " << c.seconds;
    EXPECT_DOUBLE_EQ(rates.maxrate, c.maxrate);
    EXPECT_DOUBLE_EQ(rates.bufsize, c.bufsize);
  }
  EXPECT_DOUBLE_EQ(job_bit_rates(1000, std::numeric_limits<double>::quiet_NaN()).kbps, 8000);
}

// The MPEG-4 target is 0.95 × kbps and the max rate is 1.15 × that target, so 8000 gives 7600k and
// 8740k; the buffer is twice the max rate. The floors are 800k and 1000k, and NaN falls to them.
TEST(BitrateArgs, Mpeg4Rates) {
  struct Case {
    double kbps;
    Args expected;
  };
  const std::vector<Case> cases = {
      {8000, {"-b:v", "7600k", "-maxrate", "8740k", "-bufsize", "17480k"}},
      {200, {"-b:v", "800k", "-maxrate", "1000k", "-bufsize", "2000k"}},
      {1e12, {"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "200000k"}},
      {std::numeric_limits<double>::quiet_NaN(), {"-b:v", "800k", "-maxrate", "1000k", "-bufsize", "2000k"}},
  };
  for (const auto& c : cases) {
    Args args;
    push_mpeg4_bitrate_args(args, c.kbps);
    EXPECT_EQ(args, c.expected) << c.kbps;
  }
}

// Members are built in declaration order: temp exists before the tools folder inside it, and the
// app is given that folder. Each test gets a fresh, empty cache.
class EncoderDetection : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::FakeTools tools{temp / "tools"};
  testing::TestApp app{tools.dir()};
  EncoderCache cache;
};

TEST_F(EncoderDetection, FailedDetectionsLeaveTheCacheEmptyAndTheFirstSuccessSticks) {
  // args-file makes the fake ffmpeg record its arguments, which pins the exact listing command.
  // Both listed encoders are ones the chooser rejects.
  tools.script("ffmpeg", "args-file " + (temp / "args").string() + "\nencoders h264_nvenc h264_mf\n");
  auto first = detect_h264_encoder(app.app(), cache);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "No H.264 encoder found in bundled ffmpeg");
  EXPECT_EQ(cache.get(), nullptr);
  EXPECT_EQ(testing::read_file(temp / "args"), "-hide_banner\n-encoders\n--\n");

  // The failure left the cache empty, so this call runs ffmpeg again and stores its success.
  tools.script("ffmpeg", "encoders libopenh264\n");
  auto second = detect_h264_encoder(app.app(), cache);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->name, "libopenh264");

  // Once filled, the cache answers without running ffmpeg.
  tools.script("ffmpeg", "encoders libx264\nexit 0\n");
  EXPECT_EQ(detect_h264_encoder(app.app(), cache)->name, "libopenh264");
}

// Standard error text comes back as the error unless it is only blanks, in which case the generic
// message is used. A nonzero exit fails even when the listing names an encoder, and no failure
// fills the cache.
TEST_F(EncoderDetection, ListingRunFailures) {
  tools.script("ffmpeg", "stderr-raw  \\n\\t\nexit 1\n");
  EXPECT_EQ(detect_h264_encoder(app.app(), cache).error(), "ffmpeg -encoders failed");
  tools.script("ffmpeg", "stderr Unknown option\nexit 1\n");
  EXPECT_EQ(detect_h264_encoder(app.app(), cache).error(), "Unknown option\n");
  tools.script("ffmpeg", "encoders libx264\nexit 3\n");
  EXPECT_EQ(detect_h264_encoder(app.app(), cache).error(), "ffmpeg -encoders failed");
  EXPECT_EQ(cache.get(), nullptr);

  std::filesystem::remove(tools.dir() / "ffmpeg");
  auto missing = detect_h264_encoder(app.app(), cache);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("ffmpeg"), std::string::npos) << missing.error();
}

// Eight threads race to fill one cache. Exactly one of their values must be kept, and a later fill
// leaves that object and its address unchanged.
TEST(EncoderCacheCell, ConcurrentFillsStoreExactlyOneValue) {
  EncoderCache cache;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&cache, i] { cache.fill(H264Encoder{"enc" + std::to_string(i), EncoderKind::Other}); });
  }
  for (auto& t : threads) t.join();
  const H264Encoder* value = cache.get();
  ASSERT_NE(value, nullptr);
  cache.fill(H264Encoder{"later", EncoderKind::X264});
  EXPECT_EQ(cache.get(), value);
  EXPECT_NE(value->name, "later");
}

// Expects the installed ffmpeg to list libx264, so the results equal the kX264Encoder builder
// outputs.
TEST(EncoderWithRealFfmpeg, JobArgumentsUseTheInstalledX264) {
  testing::TestApp app;
  Args args;
  auto built = job_encoder_args(app.app(), args, "23", "fast", 600, 1200);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(args, (Args{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", "-preset", "fast", "-profile:v", "high",
                        "-b:v", "540k", "-maxrate", "600k", "-bufsize", "1200k"}));
  Args preview;
  ASSERT_TRUE(preview_encoder_args(app.app(), preview, "32", "ultrafast"));
  EXPECT_EQ(preview, (Args{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "32", "-tune",
                           "fastdecode", "-x264-params", "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1"}));
}

// Skips when process_encoder_cache already holds a value, as the skip message says an earlier test
// may fill it. With no tools in the folder, both builders must fail and leave args with only its
// two entries.
TEST(EncoderWithRealFfmpeg, BuildersAppendNothingOnFailure) {
  testing::TempDir temp;
  testing::TestApp app(temp.path());  // no tools there
  if (process_encoder_cache().get() != nullptr) GTEST_SKIP() << "another test in this process filled the cache";
  Args args{"-i", "x"};
  EXPECT_FALSE(job_encoder_args(app.app(), args, "23", "fast", 600, 1200));
  EXPECT_FALSE(preview_encoder_args(app.app(), args, "32", "ultrafast"));
  EXPECT_EQ(args, (Args{"-i", "x"}));
}

}  // namespace
}  // namespace torvel
