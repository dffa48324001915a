/*
 * Checks the cut-moments job piece by piece: the clip window around a moment, the clip name built
 * from a pattern, the choice between copying and re-encoding, the ffmpeg argument lists of the
 * main and remux passes, the keyframe seek read from an ffprobe listing, and the progress figures
 * and payloads. Most tests build a ClipFacts with facts_of, turn it into a CutPassPlan with
 * plan_clip_passes or plan_clip_reencode, and compare what clip_main_pass_args or
 * clip_remux_pass_args make from that plan and a ClipPaths. Lists are compared whole or as a run
 * found inside them, so any change in option order shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "commands/cut_moments/clip_name.h"
#include "commands/cut_moments/clip_passes.h"
#include "commands/cut_moments/clip_window.h"
#include "commands/cut_moments/cut_progress.h"
#include "commands/cut_moments/keyframe_seek.h"
#include "commands/preview/preview_args.h"
#include "utils/number_text.h"
#include "utils/video_types.h"

namespace torvel {
namespace {

using Args = std::vector<std::string>;
using testing::CommaDecimalLocale;

// The facts of a clip as the job gathers them (the re-encode decided once).
ClipFacts facts_of(const std::filesystem::path& video, const char* format, const StreamCodecs& codecs, double size,
                   double duration, const ClipWindow& window, std::optional<double> copy_seek_s = std::nullopt) {
  // same_format compares the lowered extension with the format, so "/v/b.MOV" written as "mov"
  // counts as its own container and is copied.
  ClipFacts facts{.video = video,
                  .format = format,
                  .same_format = lower_extension(video) == format,
                  .is_ts = is_transport_stream(video),
                  .codecs = codecs,
                  .reencode = false,
                  .size_bytes = size,
                  .duration_s = duration,
                  .window = window,
                  .copy_seek_s = copy_seek_s};
  // reencode is filled in afterwards because clip_needs_reencode reads the format, same_format and
  // codecs the initializer has just set; a test that changes codecs or presentation later must
  // recompute it itself, as the AVI frame-rate test does.
  facts.reencode = clip_needs_reencode(facts.format, facts.same_format, facts.codecs);
  return facts;
}

// clip_window(duration, value, before, after) takes the span value-before to value+after, treats a
// negative before or after as 0, and clamps the span to 0..duration.
TEST(CutWindow, ClampedToTheVideo) {
  struct Case {
    double duration, value, before, after;
    double start, end;
    bool clip;
  };
  // Worked cases: 5 s with 10 s either side is -5..15, clamped to 0..15; 20 s is 10..30 with the
  // end held at 30. A duration of -1 leaves nothing to clip, while 0.25 s of a 0.5 s video with 1
  // s either side covers all of 0..0.5.
  const Case cases[] = {
      // start clamped to 0
      {.duration = 30, .value = 5, .before = 10, .after = 10, .start = 0, .end = 15, .clip = true},
      // end clamped to the duration
      {.duration = 30, .value = 20, .before = 10, .after = 10, .start = 10, .end = 30, .clip = true},
      // a negative length counts as 0
      {.duration = 30, .value = 10, .before = -5, .after = 3, .start = 10, .end = 13, .clip = true},
      // beyond the end: empty
      {.duration = 30, .value = 40, .before = 5, .after = 5, .start = 30, .end = 30, .clip = false},
      // before the start: empty
      {.duration = 30, .value = -10, .before = 2, .after = 2, .start = 0, .end = 0, .clip = false},
      {.duration = 30, .value = 10, .before = 0, .after = 0, .start = 10, .end = 10, .clip = false},  // no length
      // unknown duration
      {.duration = -1, .value = 5, .before = 1, .after = 1, .start = 0, .end = 0, .clip = false},
      {.duration = 0.5, .value = 0.25, .before = 1, .after = 1, .start = 0, .end = 0.5, .clip = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.duration << " " << c.value << " " << c.before << " " << c.after);
    const ClipWindow w = clip_window(c.duration, c.value, c.before, c.after);
    EXPECT_DOUBLE_EQ(w.start_s, c.start);
    EXPECT_DOUBLE_EQ(w.end_s, c.end);
    EXPECT_EQ(w.is_clip(), c.clip);
    // An empty window still reports clip_s 0.000001 and weight_us 1 rather than zero; the weights
    // of the clips add up to the job total that job_percentage divides by.
    if (c.clip) {
      EXPECT_DOUBLE_EQ(w.clip_s, c.end - c.start);
      EXPECT_DOUBLE_EQ(w.weight_us, (c.end - c.start) * 1e6);
    } else {
      EXPECT_DOUBLE_EQ(w.clip_s, 0.000001);
      EXPECT_DOUBLE_EQ(w.weight_us, 1);
    }
  }
  // The total weight of moments A at 5 s and C at 20 s of a 30 s video.
  EXPECT_DOUBLE_EQ(clip_window(30, 5, 10, 10).weight_us + clip_window(30, 20, 10, 10).weight_us, 35e6);
}

// fill_clip_pattern replaces each known {token}; an unknown token and an unclosed brace stay as
// written, a token may repeat, an empty pattern gives an empty name, and the moment name is
// trimmed of its spaces.
TEST(CutName, TokenCascade) {
  // Fields in order: original video name, moment name, moment number, start text, end text;
  // {original_name} and {original_video_name} both give the first, {moment_start} and
  // {datetime_start} both give the start text.
  ClipNameFields fields{"holiday", " Goal ", 3, "24-03-05_14-01", "24-03-05_14-02"};
  struct Case {
    const char* pattern;
    const char* name;
  };
  const Case cases[] = {
      {"{moment_number}-{moment_name}", "3-Goal"},
      {"{original_video_name}_{original_name}", "holiday_holiday"},
      {"{moment_start}..{moment_end}", "24-03-05_14-01..24-03-05_14-02"},
      {"{datetime_start}|{datetime_end}", "24-03-05_14-01|24-03-05_14-02"},
      {"{moment_number}{moment_number}", "33"},
      {"", ""},
      {"{unknown} {moment_name", "{unknown} {moment_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(fill_clip_pattern(c.pattern, fields), c.name);
  }
  // Text brought in by an earlier token goes through the later ones, but not
  // through the earlier ones.
  ClipNameFields tricky{"{moment_number}", "{moment_number}", 2, "{original_video_name}", "e"};
  // These five results fix an order of replacement: {moment_name} and {original_video_name} before
  // {moment_number}, {moment_number} before {original_name}, and {original_video_name} before
  // {moment_start} and {datetime_start}. Reordering the replacements changes what text pasted in
  // by a field turns into.
  EXPECT_EQ(fill_clip_pattern("{moment_name}", tricky), "2");
  EXPECT_EQ(fill_clip_pattern("{original_name}", tricky), "{moment_number}");
  EXPECT_EQ(fill_clip_pattern("{moment_start}", tricky), "{original_video_name}");
  EXPECT_EQ(fill_clip_pattern("{datetime_start}", tricky), "{original_video_name}");
  EXPECT_EQ(fill_clip_pattern("{original_video_name}", tricky), "2");
}

// video_file_stem keeps everything before the last dot, keeps a leading-dot name whole and drops a
// trailing dot; "..", the root and a name holding the byte \xff give no stem.
TEST(CutName, VideoStem) {
  struct Case {
    const char* path;
    std::optional<std::string> stem;
  };
  const Case cases[] = {
      {"/v/holiday.mp4", "holiday"},
      {"/v/a.b.mov", "a.b"},
      {"/v/.hidden", ".hidden"},
      {"/v/noext", "noext"},
      {"/v/x.", "x"},
      {"/v/..", std::nullopt},
      {"/", std::nullopt},
      {"/v/\xff.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(video_file_stem(c.path), c.stem);
  }
}

// clip_needs_reencode(format, same_format, codecs): writing into the source's own container is a
// copy whatever the codecs; otherwise the codec names, compared exactly and case-sensitively,
// decide for each target format.
TEST(CutPasses, ReencodeDecision) {
  struct Case {
    const char* format;
    bool same_format;
    std::optional<std::string> video, audio;
    bool reencode;
  };
  // Into mp4, h264 with aac or with no sound is copied, while hevc, no video or "H264" is
  // re-encoded; into mov, h264 with mp3 is copied but with opus is not. Into avi, h264 with opus
  // is copied, mpeg2video with mp2 or no video is re-encoded.
  const Case cases[] = {
      // same container: always a copy
      {.format = "mp4", .same_format = true, .video = "mpeg2video", .audio = "pcm_s16le", .reencode = false},
      {.format = "mp4", .same_format = false, .video = "h264", .audio = std::nullopt, .reencode = false},
      {.format = "mp4", .same_format = false, .video = "h264", .audio = "aac", .reencode = false},
      {.format = "mov", .same_format = false, .video = "h264", .audio = "mp3", .reencode = false},
      {.format = "mov", .same_format = false, .video = "h264", .audio = "opus", .reencode = true},
      {.format = "mp4", .same_format = false, .video = "hevc", .audio = "aac", .reencode = true},
      {.format = "mp4", .same_format = false, .video = std::nullopt, .audio = "aac", .reencode = true},
      // exact, case-sensitive names
      {.format = "mp4", .same_format = false, .video = "H264", .audio = "aac", .reencode = true},
      {.format = "avi", .same_format = false, .video = "h264", .audio = "opus", .reencode = false},
      {.format = "avi", .same_format = false, .video = "mpeg2video", .audio = "mp2", .reencode = true},
      {.format = "avi", .same_format = false, .video = std::nullopt, .audio = "aac", .reencode = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.video.value_or("-") << " " << c.audio.value_or("-"));
    EXPECT_EQ(clip_needs_reencode(c.format, c.same_format, {c.video, c.audio}), c.reencode);
  }
}

// job_bit_rates works from the whole file's size and duration, never from the clip's length.
TEST(CutPasses, BitratesFromTheWholeVideosAverageRate) {
  struct Case {
    double size, duration;
    double kbps, maxrate, bufsize;
  };
  // kbps is bytes × 8 / seconds / 1000, so 600 MB over 600 s is 8000; maxrate is 1.1 times that
  // rounded, 8800 or 4889, and bufsize twice maxrate. The tiny file's 0.8 kbps is raised to the
  // floors 200, 600 and 1200.
  const Case cases[] = {
      {600'000'000, 600, 8000, 8800, 17600},
      // A 2 GB hour-long file: its own rate, however short the clip.
      {2e9, 3600, 4444.444444444444, 4889, 9778},
      {1000, 10, 200, 600, 1200},  // floors
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " / " << c.duration);
    const JobBitRates r = job_bit_rates(c.size, c.duration);
    EXPECT_DOUBLE_EQ(r.kbps, c.kbps);
    EXPECT_DOUBLE_EQ(r.maxrate, c.maxrate);
    EXPECT_DOUBLE_EQ(r.bufsize, c.bufsize);
  }
  // A window is not the divisor: a 15 s clip of that file asks for the same.
  const ClipWindow window = clip_window(3600, 100, 5, 10);
  ASSERT_DOUBLE_EQ(window.clip_s, 15);
  // hevc into avi is a re-encode, so the main pass carries bit-rate options.
  const CutPassPlan plan = plan_clip_passes(facts_of("/v/a.mov", "avi", {"hevc", "aac"}, 2e9, 3600, window));
  const Args args = clip_main_pass_args(plan, {.video = "/v/a.mov", .output = "/d/a.avi", .temp = {}}, {});
  // The options differ from job_bit_rates' fields: -b:v 4222k is 95% of 4444, -maxrate 4855k is
  // 115% of that, -bufsize twice it; the mpeg4 lists below take the same steps from 8000 to 7600,
  // 8740 and 17480.
  const Args expected_rates = {"-b:v", "4222k", "-maxrate", "4855k", "-bufsize", "9710k"};
  EXPECT_NE(std::search(args.begin(), args.end(), expected_rates.begin(), expected_rates.end()), args.end());
  // A nonsense rate (a duration near 0) is held within what ffmpeg accepts.
  const CutPassPlan wild =
      plan_clip_passes(facts_of("/v/a.mov", "avi", {"hevc", "aac"}, 2e9, 0.0001, clip_window(0.0001, 0, 1, 1)));
  // A duration of 0.0001 s makes the average rate enormous; every option comes out held at
  // 100000k, with bufsize still twice maxrate.
  const Args wild_args = clip_main_pass_args(wild, {.video = "/v/a.mov", .output = "/d/a.avi", .temp = {}}, {});
  const Args held = {"-b:v", "100000k", "-maxrate", "100000k", "-bufsize", "200000k"};
  EXPECT_NE(std::search(wild_args.begin(), wild_args.end(), held.begin(), held.end()), wild_args.end());
}

// seconds_text writes exactly three decimals, rounding to the nearest millisecond: 1.23456 gives
// "1.235" and 1 µs gives "0.000".
TEST(CutPasses, SecondsTexts) {
  EXPECT_EQ(seconds_text(12.5), "12.500");
  EXPECT_EQ(seconds_text(20), "20.000");
  EXPECT_EQ(seconds_text(1.23456), "1.235");
  EXPECT_EQ(seconds_text(0.000001), "0.000");
}

// The six options that open every main and remux pass here; the checks at args.begin() + 6 skip
// exactly these.
const Args kHead = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
// Every input is read only by the demuxers of the accepted containers.
const Args kWhitelist = {"-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska"};

// Joins argument lists in order, so each expected command is written from the shared pieces.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One row of the argument table: source and output paths, target format and stream codecs, the
// temporary's name when the plan uses one, and the expected main and remux lists.
struct ArgsCase {
  const char* name;
  const char* video;
  const char* output;
  const char* format;
  std::optional<std::string> vcodec, acodec;
  std::optional<std::string> temp;
  Args main;
  Args remux;  // empty when there is no remux pass
};

// Each row is planned for the same 600 MB, 600 s video, checked for whether it uses a temporary,
// then compared on its whole main list and, with a temporary, its remux list.
TEST(CutPasses, ArgumentLists) {
  // A window of 12.5 s to 32.5 s of a 600 MB, 600 s video.
  const ClipWindow window = clip_window(600, 22.5, 10, 10);
  // The encoder options the caller passes in; mp4 and mov re-encodes place them after the maps,
  // while avi re-encodes use their own mpeg4 options instead.
  const Args h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", "-preset", "fast"};
  // The window 12.5..32.5 as seek and length; copies and most re-encodes put these before -i, and
  // the transport-stream and timestamp-less re-encodes after it.
  const Args seek = {"-ss", "12.500", "-t", "20.000"};
  // The first video stream, any audio streams if there are some, and no subtitle or data streams.
  const Args maps = {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"};
  // The remux pass reads the temporary with no seek, so it opens with head, whitelist and -i only.
  const Args remux_head = concat({kHead, kWhitelist, {"-i"}});
  // Relative paths are expected to come out absolute against the working directory behind "file:",
  // as the last row shows.
  const std::string cwd = std::filesystem::current_path().native();
  // The transport-stream copy into mp4 converts its AAC with aac_adtstoasc into a .part file,
  // which the remux pass rewrites with +faststart into the real output; the other rows write
  // straight to the output.
  const ArgsCase cases[] = {
      {"ts h264/aac into mp4: copy through a temporary file", "/v/a.ts", "/d/clip.mp4", "mp4", "h264", "aac",
       "/d/clip.mp4.part",
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/a.ts"},
               maps,
               {"-c", "copy", "-bsf:a", "aac_adtstoasc"},
               {"-progress", "pipe:1", "-f", "mp4", "file:/d/clip.mp4.part"}}),
       concat({remux_head,
               {"file:/d/clip.mp4.part", "-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4",
                "file:/d/clip.mp4"}})},
      {"mov h264/opus into mov: same container, seek before the input",
       "/v/b.MOV",
       "/d/b.mov",
       "mov",
       "h264",
       "opus",
       std::nullopt,
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/b.MOV"},
               maps,
               {"-c", "copy"},
               {"-progress", "pipe:1", "-f", "mov", "file:/d/b.mov"}}),
       {}},
      {"ts mpeg2 into mp4: re-encode seeking after the input",
       "/v/c.ts",
       "/d/c.mp4",
       "mp4",
       "mpeg2video",
       "mp2",
       std::nullopt,
       concat({kHead,
               {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"},
               kWhitelist,
               {"-i", "file:/v/c.ts"},
               seek,
               maps,
               h264,
               {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"},
               {"-progress", "pipe:1", "-f", "mp4", "file:/d/c.mp4"}}),
       {}},
      {"mov h264/pcm into mp4: re-encode seeking before the input",
       "/v/d.mov",
       "/d/d.mp4",
       "mp4",
       "h264",
       "pcm_s16le",
       std::nullopt,
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/d.mov"},
               maps,
               h264,
               {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"},
               {"-progress", "pipe:1", "-f", "mp4", "file:/d/d.mp4"}}),
       {}},
      {"mp4 hevc/aac into mov: re-encode keeping the aac audio",
       "/v/e.mp4",
       "/d/e.mov",
       "mov",
       "hevc",
       "aac",
       std::nullopt,
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/e.mp4"},
               maps,
               h264,
               {"-c:a", "copy", "-movflags", "+faststart"},
               {"-progress", "pipe:1", "-f", "mov", "file:/d/e.mov"}}),
       {}},
      {"mp4 h264 into avi: copy",
       "/v/f.mp4",
       "/d/f.avi",
       "avi",
       "h264",
       "aac",
       std::nullopt,
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/f.mp4"},
               maps,
               {"-c", "copy"},
               {"-progress", "pipe:1", "-f", "avi", "file:/d/f.avi"}}),
       {}},
      {"mov mpeg4 into avi: re-encode to mpeg4 and mp3",
       "/v/g.mov",
       "/d/g.avi",
       "avi",
       "mpeg4",
       "aac",
       std::nullopt,
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:/v/g.mov"},
               maps,
               {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-b:v", "7600k", "-maxrate", "8740k", "-bufsize", "17480k",
                "-c:a", "libmp3lame", "-b:a", "128k"},
               {"-progress", "pipe:1", "-f", "avi", "file:/d/g.avi"}}),
       {}},
      {"ts mpeg2 into avi: re-encode seeking after the input",
       "/v/h.m2ts",
       "/d/h.avi",
       "avi",
       "mpeg2video",
       "mp2",
       std::nullopt,
       concat({kHead,
               {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"},
               kWhitelist,
               {"-i", "file:/v/h.m2ts"},
               seek,
               maps,
               {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-b:v", "7600k", "-maxrate", "8740k", "-bufsize", "17480k",
                "-c:a", "libmp3lame", "-b:a", "128k"},
               {"-progress", "pipe:1", "-f", "avi", "file:/d/h.avi"}}),
       {}},
      {"an empty pattern's second clip and names that look like options or protocols", "-x.mov", "d:/.mp4_2", "mp4",
       "h264", std::nullopt, "d:/.mp4_2.mp4.part",
       concat({kHead,
               seek,
               kWhitelist,
               {"-i", "file:" + cwd + "/-x.mov"},
               maps,
               {"-c", "copy"},
               {"-progress", "pipe:1", "-f", "mp4", "file:" + cwd + "/d:/.mp4_2.mp4.part"}}),
       concat({remux_head,
               {"file:" + cwd + "/d:/.mp4_2.mp4.part", "-map", "0", "-c", "copy", "-movflags", "+faststart", "-f",
                "mp4", "file:" + cwd + "/d:/.mp4_2"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CutPassPlan plan =
        plan_clip_passes(facts_of(c.video, c.format, {c.vcodec, c.acodec}, 600'000'000, 600, window));
    // uses_temp must match whether the row names a temporary; the ASSERT ends the row before lists
    // built for the wrong shape are compared.
    ASSERT_EQ(plan.uses_temp, c.temp.has_value());
    // The job's temporary stands where the table's name is.
    const ClipPaths paths{.video = c.video,
                          .output = c.output,
                          .temp = c.temp ? std::optional<std::filesystem::path>(*c.temp) : std::nullopt};
    // target() is where the main pass writes: the temporary when there is one, else the output.
    EXPECT_EQ(paths.target(), c.temp ? *c.temp : std::string(c.output));
    EXPECT_EQ(clip_main_pass_args(plan, paths, h264), c.main);
    // Only a plan with a temporary has a remux pass to compare.
    if (plan.uses_temp) {
      EXPECT_EQ(clip_remux_pass_args(paths), c.remux);
    }
  }
}

// Sound is expected where the source's sound covers the window's start, and
// left out past its end; a video without usable timestamps is decoded from
// its start and cut after decoding.
TEST(CutPasses, SoundThatEndsEarlyAndVideosWithoutTimestamps) {
  // Same 12.5..32.5 s window as the argument-list test.
  const ClipWindow window = clip_window(600, 22.5, 10, 10);  // 12.5 s to 32.5 s
  const Args seek = {"-ss", "12.500", "-t", "20.000"};
  const Args maps = {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"};
  const Args mpeg4 = {"-c:v",  "mpeg4",    "-pix_fmt", "yuv420p", "-b:v",       "7600k", "-maxrate",
                      "8740k", "-bufsize", "17480k",   "-c:a",    "libmp3lame", "-b:a",  "128k"};
  const Args output = {"-progress", "pipe:1", "-f", "avi", "file:/d/a.avi"};
  // sound_end_s is where the source's sound stops, none meaning it runs on; unseekable marks a
  // video whose timestamps cannot be used to seek; audio is whether the plan expects sound in the
  // clip.
  const struct {
    const char* name;
    const char* video;
    std::optional<double> sound_end_s;
    bool unseekable;
    bool audio;
    Args main;
  } cases[] = {
      {"sound over the whole video", "/v/a.mp4", std::nullopt, false, true,
       concat({kHead, seek, kWhitelist, {"-i", "file:/v/a.mp4"}, maps, {"-c", "copy"}, output})},
      {"sound past the window's start", "/v/a.mp4", 12.7, false, true,
       concat({kHead, seek, kWhitelist, {"-i", "file:/v/a.mp4"}, maps, {"-c", "copy"}, output})},
      {"sound ending within a frame of the window's start", "/v/a.mp4", 12.55, false, false,
       concat({kHead, seek, kWhitelist, {"-i", "file:/v/a.mp4"}, maps, {"-an", "-c", "copy"}, output})},
      {"sound ending before the window", "/v/a.mp4", 4.0, false, false,
       concat({kHead, seek, kWhitelist, {"-i", "file:/v/a.mp4"}, maps, {"-an", "-c", "copy"}, output})},
      {"a program stream without timestamps", "/v/a.mpg", std::nullopt, true, true,
       concat({kHead,
               {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"},
               kWhitelist,
               {"-i", "file:/v/a.mpg"},
               seek,
               maps,
               mpeg4,
               output})},
      {"a re-encode past the sound's end", "/v/a.mpg", 5.0, false, false,
       concat({kHead, seek, kWhitelist, {"-i", "file:/v/a.mpg"}, maps, {"-an"}, mpeg4, output})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The .mpg rows get mpeg2video and mp2, which into avi is a re-encode already; the .mp4 rows
    // get h264 and aac, a copy.
    const bool mpeg2 = lower_extension(c.video) == "mpg";
    ClipFacts facts =
        facts_of(c.video, "avi", {mpeg2 ? "mpeg2video" : "h264", mpeg2 ? "mp2" : "aac"}, 600'000'000, 600, window);
    facts.sound_end_s = c.sound_end_s;
    facts.unseekable = c.unseekable;
    // A video without usable timestamps is forced into a re-encode here, matching the plan's list
    // with +genpts and the seek after -i.
    facts.reencode = facts.reencode || c.unseekable;
    const CutPassPlan plan = plan_clip_passes(facts);
    // Sound ending at 12.7 s, past the 12.5 s start, is kept; ending at 12.55 s or 4 s it is not
    // expected and -an is added, before -c copy or before the encoder options.
    EXPECT_EQ(plan.expected.audio, c.audio);
    EXPECT_TRUE(plan.expected.video);
    EXPECT_EQ(clip_main_pass_args(plan, ClipPaths{.video = c.video, .output = "/d/a.avi", .temp = std::nullopt}, {}),
              c.main);
  }
}

// A clip into AVI of a video AVI cannot show as it is (turned, or with an
// edit list) is re-encoded; into mp4 and mov it is copied as before.
TEST(CutPasses, AviReencodesWhatItCannotShow) {
  // The presentation argument of clip_needs_reencode changes the answer only for avi from another
  // container.
  const StreamCodecs h264_aac{"h264", "aac"};
  // A 90° rotation or a hidden lead-in each forces the avi re-encode on its own.
  EXPECT_TRUE(clip_needs_reencode("avi", false, h264_aac, {.rotation_deg = 90, .hidden_lead_in = false}));
  EXPECT_TRUE(clip_needs_reencode("avi", false, h264_aac, {.rotation_deg = 0, .hidden_lead_in = true}));
  EXPECT_FALSE(clip_needs_reencode("avi", false, h264_aac, {.rotation_deg = 0, .hidden_lead_in = false}));
  // The same container, or an mp4 or mov target, ignores rotation and lead-in and stays a copy.
  EXPECT_FALSE(clip_needs_reencode("avi", true, h264_aac, {.rotation_deg = 90, .hidden_lead_in = true}));
  EXPECT_FALSE(clip_needs_reencode("mp4", false, h264_aac, {.rotation_deg = 90, .hidden_lead_in = true}));
  EXPECT_FALSE(clip_needs_reencode("mov", false, h264_aac, {.rotation_deg = 270, .hidden_lead_in = false}));
  // A variable frame rate alone re-encodes into avi but not into mp4.
  const Presentation uneven{.rotation_deg = 0, .hidden_lead_in = false, .variable_frame_rate = true};
  EXPECT_TRUE(clip_needs_reencode("avi", false, h264_aac, uneven));
  EXPECT_FALSE(clip_needs_reencode("mp4", false, h264_aac, uneven));
}

// A clip into AVI from another container states the source's steady rate
// (a copy) or the average of uneven frames (a re-encode); a copy out of an
// AVI keeps that file's header, and other formats take no rate.
TEST(CutPasses, AviFrameRateOption) {
  const ClipWindow window = clip_window(600, 22.5, 10, 10);
  const Args seek = {"-ss", "12.500", "-t", "20.000"};
  const Args maps = {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"};
  // Steady: base and average rate are both 30000/1001.
  const FrameRates steady{.base = {30000, 1001}, .average = {30000, 1001}};
  // Varying: a base of 30 fps against an average of 300/19, about 15.789 fps; varies_in_rate
  // reports this as varying.
  const FrameRates varying{.base = {30, 1}, .average = {300, 19}};

  ClipFacts copy = facts_of("/v/a.mp4", "avi", {"h264", "aac"}, 600'000'000, 600, window);
  copy.rates = steady;
  const ClipPaths copy_paths{.video = "/v/a.mp4", .output = "/d/a.avi", .temp = std::nullopt};
  // A copy from mp4 into avi states the steady rate with -r 30000/1001 right after -c copy.
  EXPECT_EQ(clip_main_pass_args(plan_clip_passes(copy), copy_paths, {}),
            concat({kHead,
                    seek,
                    kWhitelist,
                    {"-i", "file:/v/a.mp4"},
                    maps,
                    {"-c", "copy", "-r", "30000/1001", "-progress", "pipe:1", "-f", "avi", "file:/d/a.avi"}}));

  ClipFacts uneven = facts_of("/v/a.mp4", "avi", {"h264", "aac"}, 600'000'000, 600, window);
  uneven.rates = varying;
  // presentation and reencode are recomputed because facts_of decided the re-encode before the
  // rates were set.
  uneven.presentation.variable_frame_rate = varies_in_rate(varying);
  uneven.reencode = clip_needs_reencode("avi", false, uneven.codecs, uneven.presentation);
  ASSERT_TRUE(uneven.reencode);
  const Args reencoded = clip_main_pass_args(plan_clip_passes(uneven), copy_paths, {});
  // The re-encode writes the average as thousandths over 1000, 300/19 ≈ 15.789 giving 15789/1000,
  // and asks for constant-rate output.
  const Args rate = {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-r", "15789/1000", "-fps_mode", "cfr"};
  EXPECT_NE(std::ranges::search(reencoded, rate).begin(), reencoded.end());

  // avi from avi is a copy in its own container and mp4 is not avi, so neither list carries -r.
  for (const auto& [video, format] : {std::pair{"/v/a.avi", "avi"}, std::pair{"/v/a.mp4", "mp4"}}) {
    SCOPED_TRACE(format);
    ClipFacts other = facts_of(video, format, {"h264", "aac"}, 600'000'000, 600, window);
    other.rates = steady;
    const Args args =
        clip_main_pass_args(plan_clip_passes(other), {.video = video, .output = "/d/b", .temp = std::nullopt}, {});
    EXPECT_EQ(std::ranges::find(args, "-r"), args.end());
  }
}

// An odd-sized video re-encoded to H.264 is cropped to even sides; a clip of
// a video with a timecode leaves the remux's timecode track out.
TEST(CutPasses, OddSizesAndTimecodes) {
  const ClipWindow window = clip_window(600, 22.5, 10, 10);
  const Args h264 = {"-c:v", "libx264"};
  const Args seek = {"-ss", "12.500", "-t", "20.000"};
  const Args maps = {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"};

  // An avi with mpeg4 and mp3 into mp4 is re-encoded with the given libx264 options; odd_size puts
  // the setsar and crop filter before them, cutting both sides down to even numbers.
  ClipFacts odd = facts_of("/v/odd.avi", "mp4", {"mpeg4", "mp3"}, 600'000'000, 600, window);
  odd.odd_size = true;
  const ClipPaths odd_paths{.video = "/v/odd.avi", .output = "/d/odd.mp4", .temp = std::nullopt};
  EXPECT_EQ(clip_main_pass_args(plan_clip_passes(odd), odd_paths, h264),
            concat({kHead,
                    seek,
                    kWhitelist,
                    {"-i", "file:/v/odd.avi"},
                    maps,
                    {"-vf", "setsar=sar,crop=trunc(iw/2)*2:trunc(ih/2)*2:keep_aspect=1", "-c:v", "libx264", "-c:a",
                     "aac", "-b:a", "128k", "-movflags", "+faststart"},
                    {"-progress", "pipe:1", "-f", "mp4", "file:/d/odd.mp4"}}));
  // Copied or re-encoded to MPEG-4, the size stays.
  ClipFacts odd_copy = facts_of("/v/odd.mov", "mov", {"h264", "aac"}, 600'000'000, 600, window);
  // A same-container copy of an odd-sized mov gets no -vf at all.
  odd_copy.odd_size = true;
  const ClipPaths copy_paths{.video = "/v/odd.mov", .output = "/d/odd.mov", .temp = std::nullopt};
  const Args copied = clip_main_pass_args(plan_clip_passes(odd_copy), copy_paths, h264);
  EXPECT_EQ(std::ranges::find(copied, "-vf"), copied.end());

  // A timecode in the source makes the plan use a temporary even for an h264/aac copy into mp4.
  ClipFacts timecode = facts_of("/v/tc.mov", "mp4", {"h264", "aac"}, 600'000'000, 600, window);
  timecode.has_timecode = true;
  const CutPassPlan plan = plan_clip_passes(timecode);
  ASSERT_TRUE(plan.uses_temp);
  const ClipPaths paths{.video = "/v/tc.mov", .output = "/d/tc.mp4", .temp = "/d/tc.mp4.part"};
  // With audio_and_video_only taken from plan.has_timecode, the remux maps 0:v and 0:a? instead of
  // 0, leaving the timecode track out of the final file.
  EXPECT_EQ(clip_remux_pass_args(paths, {.audio_and_video_only = plan.has_timecode, .creation_tag = std::nullopt}),
            concat({kHead,
                    kWhitelist,
                    {"-i", "file:/d/tc.mp4.part", "-map", "0:v", "-map", "0:a?", "-c", "copy", "-movflags",
                     "+faststart", "-f", "mp4", "file:/d/tc.mp4"}}));
}

// pass_current_us counts bytes only while no output time is known, and either measure is capped at
// the clip's weight.
TEST(CutProgress, CurrentAndPercentage) {
  FfmpegProgress p;
  // No output time yet: the share of the source's bytes written.
  p.total_size = 5'000'000;
  // Half of the 10 MB source written is half of the 20 s weight, 10 s, which with nothing done yet
  // is 25% of a 40 s job.
  EXPECT_DOUBLE_EQ(pass_current_us(p, 20e6, 10e6), 10e6);
  EXPECT_DOUBLE_EQ(job_percentage(0, pass_current_us(p, 20e6, 10e6), 40e6), 25.0);
  p.total_size = 50'000'000;  // more than the source: at most the whole clip
  EXPECT_DOUBLE_EQ(pass_current_us(p, 20e6, 10e6), 20e6);
  // An output time wins, at most the clip's weight.
  p.out_time_us = 3e6;
  // Once out_time_us is set the byte count is ignored: 3 s though 50 MB were written.
  EXPECT_DOUBLE_EQ(pass_current_us(p, 20e6, 10e6), 3e6);
  p.out_time_us = 30e6;
  EXPECT_DOUBLE_EQ(pass_current_us(p, 20e6, 10e6), 20e6);
  // The end of the last clip reaches 100 before the done event.
  FfmpegProgress end;
  // A progress of "end" counts the pass as finished, giving the whole 20 s weight, so 20 s done
  // plus 20 s is 100.
  end.progress = "end";
  EXPECT_DOUBLE_EQ(job_percentage(20e6, pass_current_us(end, 20e6, 10e6), 40e6), 100.0);
  // job_percentage caps at 100: 30 s done plus 20 s of a 40 s job is still 100, and 20 s done with
  // nothing current is 50.
  EXPECT_DOUBLE_EQ(job_percentage(30e6, 20e6, 40e6), 100.0);
  EXPECT_DOUBLE_EQ(job_percentage(20e6, 0, 40e6), 50.0);
}

// Payload keys come out sorted and percentages as floats, so 100 prints as 100.0; done payloads
// carry cancelled only when it is true.
TEST(CutProgress, Payloads) {
  EXPECT_EQ(cut_progress_payload("convert-1-2", 25.0).dump(), R"({"job_id":"convert-1-2","percentage":25.0})");
  EXPECT_EQ(cut_progress_payload("j", 100).dump(), R"({"job_id":"j","percentage":100.0})");
  // A NaN percentage is written as JSON null.
  EXPECT_EQ(cut_progress_payload("j", std::nan("")).dump(), R"({"job_id":"j","percentage":null})");
  EXPECT_EQ(done_payload("j", false).dump(), R"({"done":true,"job_id":"j","percentage":100.0})");
  EXPECT_EQ(done_payload("j", true).dump(), R"({"cancelled":true,"done":true,"job_id":"j","percentage":100.0})");
}

}  // namespace
}  // namespace torvel

namespace torvel {
namespace {

// keyframe_seek_from_listing reads ffprobe CSV rows of packet pts, dts and flags plus the format's
// start time, and returns a seek relative to that start, a little before the decode time of the
// last keyframe shown by the window's start; none when no keyframe qualifies.
TEST(CutKeyframeSeek, LastKeyframeAtOrBeforeTheStart) {
  // Captured from ffprobe on a transport stream that starts at 1.456778 s with
  // a keyframe every second (the first one unmarked, as ffmpeg writes it).
  const std::string listing =
      "packet,1.520000,1.440000,__,side_data,\n"
      "packet,2.480000,2.400000,K_,side_data,\n"
      "packet,2.560000,2.480000,__,side_data,\n"
      "packet,3.480000,3.400000,K_,side_data,\n"
      "packet,N/A,N/A,K_\n"
      "format,1.456778\n";
  struct Case {
    double start;
    std::optional<double> seek;
  };
  // Start 2.5 is 3.956778 on the packet clock; the last keyframe shown before it has dts 3.4, and
  // 3.4 - 1.456778 = 1.943222 gives 1.942. Start 1.0232 falls 22 µs short of the 2.48 keyframe and
  // still picks it; start 0.5 reaches only an unflagged packet.
  const Case cases[] = {
      {1.3, 0.942},     // 2.400 - 1.456778 = 0.943222, just ahead of it
      {1.0232, 0.942},  // the keyframe is shown exactly at the start
      {2.5, 1.942},
      {0.5, std::nullopt},  // no keyframe before the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto seek = keyframe_seek_from_listing(listing, c.start);
    ASSERT_EQ(seek.has_value(), c.seek.has_value());
    if (c.seek) {
      EXPECT_NEAR(*seek, *c.seek, 1e-9);
    }
  }
  // An empty listing yields no seek; a keyframe whose dts lies before zero seeks to 0, never
  // below.
  EXPECT_EQ(keyframe_seek_from_listing("", 5), std::nullopt);
  // An mp4 keyframe decoded before time 0 seeks to 0.
  EXPECT_EQ(keyframe_seek_from_listing("packet,0.000000,-0.080000,K_\nformat,0.000000\n", 0.5), 0.0);
}

// keyframe_probe_args asks ffprobe for the first video stream's packet times and flags and the
// format's start time as CSV, read over one interval; element 9 is that interval.
TEST(CutKeyframeSeek, ProbeArgumentsAndTheShiftedCopy) {
  // From 0 the interval is %+end; from 2.5 to 32.5 it is +2.500%+30.000, a start and a length.
  EXPECT_EQ(keyframe_probe_args("/v/a.ts", 0, 1.301),
            (Args{"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "format=start_time:packet=pts_time,dts_time,flags", "-of", "csv", "-read_intervals", "%+1.301",
                  "-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska", "file:/v/a.ts"}));
  // Later in the file the listing seeks to where it starts.
  EXPECT_EQ(keyframe_probe_args("/v/a.ts", 2.5, 32.5)[9], "+2.500%+30.000");
  // Window 1.3..1.8 of a 30 s transport stream copied into mp4, with a keyframe seek of 0.942.
  const ClipWindow window = clip_window(30, 1.5, 0.2, 0.3);  // 1.3 to 1.8
  const CutPassPlan plan = plan_clip_passes(facts_of("/v/a.ts", "mp4", {"h264", "aac"}, 1e6, 30, window, 0.942));
  const Args args = clip_main_pass_args(plan, {.video = "/v/a.ts", .output = "/d/a.mp4", .temp = "/d/t.mp4"}, {});
  // The copy seeks onto the keyframe and lengthens to keep the same end: 1.8 - 0.942 = 0.858.
  const Args seek = {
      "-ss", "0.942",       "-t", "0.858", "-format_whitelist", "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska",
      "-i",  "file:/v/a.ts"};
  EXPECT_TRUE(std::equal(seek.begin(), seek.end(), args.begin() + 6));
  // Never later than the window's start.
  const CutPassPlan late = plan_clip_passes(facts_of("/v/a.ts", "mp4", {"h264", "aac"}, 1e6, 30, window, 5));
  // A keyframe seek later than the window's start, 5 s against 1.3 s, is not used: the plan seeks
  // to 1.300 for the window's own 0.500.
  EXPECT_EQ(late.seek_text, "1.300");
  EXPECT_EQ(late.length_text, "0.500");
}

// A keyframe index can lie, and AVI cannot hide what lies before the window:
// the keyframe is taken from the content, and an indexed copy seeks onto it.
TEST(CutKeyframeSeek, IndexedCopiesSeekOntoTheKeyframe) {
  // An AVI with B-frames: its keyframes carry no presentation time.
  const std::string listing =
      "packet,N/A,0.000000,K_\n"
      "packet,N/A,0.040000,__\n"
      "packet,4.040000,4.000000,K_\n"
      "format,0.000000\n";
  // keyframe_from_listing returns the last keyframe before the given time with its shown (pts) and
  // decoded (dts) times.
  const auto late = keyframe_from_listing(listing, 5.0);
  ASSERT_TRUE(late);
  EXPECT_DOUBLE_EQ(late->shown_s, 4.04);
  EXPECT_DOUBLE_EQ(late->decoded_s, 4.0);
  // Before 3.9 s only the first keyframe qualifies; its pts is N/A, and shown_s comes out 0, the
  // same as its dts.
  const auto early = keyframe_from_listing(listing, 3.9);
  ASSERT_TRUE(early);
  EXPECT_DOUBLE_EQ(early->shown_s, 0.0);
  // A keyframe with neither time yields nothing.
  EXPECT_EQ(keyframe_from_listing("packet,N/A,N/A,K_\n", 1.0), std::nullopt);
  struct Case {
    KeyframeBefore keyframe;
    double onto, ahead;
  };
  // seek_onto rounds the shown time up to a millisecond, so 1.001001 gives 1.002, not the keyframe
  // before; seek_ahead_of lands at or just under a millisecond before the decode time, 4.0 giving
  // 3.999 and 1.001001 giving 1.0. Neither goes below 0.
  const Case cases[] = {
      {{.shown_s = 4.04, .decoded_s = 4.0}, 4.04, 3.999},
      {{.shown_s = 1.001001, .decoded_s = 1.001001}, 1.002, 1.0},  // never onto the keyframe before
      {{.shown_s = 0.0, .decoded_s = -0.08}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyframe.shown_s);
    EXPECT_NEAR(seek_onto(c.keyframe), c.onto, 1e-9);
    EXPECT_NEAR(seek_ahead_of(c.keyframe), c.ahead, 1e-9);
  }
}

// A copy is checked for its first picture; one into AVI starting on its
// keyframe holds its lead-in in its length and is allowed nothing beyond.
TEST(CutPasses, WhatACopyMustHold) {
  // Window 3.5..6.5 of a 10 s video.
  const ClipWindow window = clip_window(10, 5, 1.5, 1.5);  // 3.5 to 6.5
  // An mp4 copy within mp4 may show its first picture up to COPY_PICTURE_LATE_S late and expects a
  // 3.5 s lead-in before the window.
  const CutPassPlan mp4 = plan_clip_passes(facts_of("/v/a.mp4", "mp4", {"h264", "aac"}, 1e6, 10, window));
  EXPECT_EQ(mp4.expected.first_picture_slack_s, COPY_PICTURE_LATE_S);
  EXPECT_DOUBLE_EQ(mp4.expected.lead_in_s, 3.5);  // an edit list hides it
  // An avi copy given a keyframe seek of 3.2 starts on it: length 6.5 - 3.2 = 3.3, an expected
  // duration of 3.3 holding that lead-in, and no lead-in beyond.
  const CutPassPlan avi = plan_clip_passes(facts_of("/v/a.avi", "avi", {"mpeg4", "mp3"}, 1e6, 10, window, 3.2));
  EXPECT_EQ(avi.seek_text, "3.200");
  EXPECT_EQ(avi.length_text, "3.300");
  EXPECT_DOUBLE_EQ(avi.expected.duration_s, 3.3);
  EXPECT_DOUBLE_EQ(avi.expected.lead_in_s, 0.0);
  EXPECT_EQ(avi.expected.first_picture_slack_s, COPY_PICTURE_LATE_S);
  // mov with PCM sound into mp4 is a re-encode: no picture slack is set and no lead-in is
  // expected.
  const CutPassPlan reencoded = plan_clip_passes(facts_of("/v/a.mov", "mp4", {"h264", "pcm_s16le"}, 1e6, 10, window));
  EXPECT_EQ(reencoded.expected.first_picture_slack_s, std::nullopt);
  EXPECT_DOUBLE_EQ(reencoded.expected.lead_in_s, 0.0);
}

// copy_gets_reencoded says whether a copy that failed its check with the given fault is made again
// as a re-encode.
TEST(CutPasses, CopiesThatCannotBeTrustedAreMadeAgain) {
  const ClipWindow window = clip_window(10, 2.3, 1, 1);  // 1.3 to 3.3
  struct Case {
    const char* video;
    const char* format;
    OutputFault fault;
    bool again;
  };
  // A late first picture into mp4 or mov, or a wrong length of an avi copied into avi, is made
  // again; a length fault from mp4 into avi, a stream or unreadable fault, and a plan that is a
  // re-encode already are not.
  const Case cases[] = {
      {"/v/a.mp4", "mp4", OutputFault::Picture, true},
      {"/v/a.mp4", "mov", OutputFault::Picture, true},
      {"/v/a.avi", "avi", OutputFault::Length, true},  // its own container: timed again
      {"/v/a.mp4", "avi", OutputFault::Length, false},
      {"/v/a.avi", "avi", OutputFault::Streams, false},
      {"/v/a.avi", "avi", OutputFault::Unreadable, false},
      {"/v/a.mov", "mp4", OutputFault::Picture, false},  // PCM sound: a re-encode already
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.video << " " << c.format << " " << static_cast<int>(c.fault));
    // The .mov rows get PCM sound, which makes their plan a re-encode from the start.
    const StreamCodecs codecs{"h264", std::string(c.video).ends_with(".mov") ? "pcm_s16le" : "aac"};
    EXPECT_EQ(copy_gets_reencoded(facts_of(c.video, c.format, codecs, 1e6, 10, window), c.fault), c.again);
  }

  // Decoded from the true keyframe, cut after decoding; from the file's
  // start without a seek before the input.
  const ClipFacts facts = facts_of("/v/a.mp4", "mp4", {"h264", "aac"}, 1e6, 10, window);
  const ClipPaths paths{.video = "/v/a.mp4", .output = "/d/c.mp4", .temp = std::nullopt};
  const Args h264 = {"-c:v", "libx264"};
  // plan_clip_reencode(facts, 0.999) seeks to 0.999 before -i, then cuts after -i at 1.3 - 0.999 =
  // 0.301 for the 2 s window.
  const Args from_keyframe = clip_main_pass_args(plan_clip_reencode(facts, 0.999), paths, h264);
  const Args head = {"-ss",
                     "0.999",
                     "-format_whitelist",
                     "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska",
                     "-i",
                     "file:/v/a.mp4",
                     "-ss",
                     "0.301",
                     "-t",
                     "2.000",
                     "-map",
                     "0:v:0"};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), from_keyframe.begin() + 6));
  // With 0.0 there is no seek before -i; the whole cut is -ss 1.300 after it, and the given H.264
  // options are used.
  const Args from_start = clip_main_pass_args(plan_clip_reencode(facts, 0.0), paths, h264);
  const Args start_head = {"-format_whitelist",
                           "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska",
                           "-i",
                           "file:/v/a.mp4",
                           "-ss",
                           "1.300",
                           "-t",
                           "2.000"};
  EXPECT_TRUE(std::equal(start_head.begin(), start_head.end(), from_start.begin() + 6));
  EXPECT_NE(std::search(from_start.begin(), from_start.end(), h264.begin(), h264.end()), from_start.end());
  // A keyframe time past the window's start is held at 1.300 and the after-input seek becomes
  // 0.000; the re-encode writes straight to the output and allows no picture slack.
  const CutPassPlan again = plan_clip_reencode(facts, 5.0);  // never past the window's start
  EXPECT_EQ(again.decode_from_text, "1.300");
  EXPECT_EQ(again.seek_text, "0.000");
  EXPECT_TRUE(again.reencode);
  EXPECT_FALSE(again.uses_temp);
  EXPECT_EQ(again.expected.first_picture_slack_s, std::nullopt);
  // A transport stream is decoded from its start already.
  const CutPassPlan ts = plan_clip_reencode(facts_of("/v/a.ts", "mp4", {"h264", "aac"}, 1e6, 10, window), 0.999);
  // A transport stream gets no point to decode from.
  EXPECT_EQ(ts.decode_from_text, std::nullopt);
}

// Under a locale that writes 1.5 as "1,5" (the desktop program runs under
// the user's), the times written for and read from the tools do not change.
TEST(CutPasses, ToolNumbersDoNotDependOnTheLocale) {
  // CommaDecimalLocale sets up a locale with decimal commas; when that is impossible unavailable()
  // holds a reason and the test is skipped.
  CommaDecimalLocale locale;
  if (locale.unavailable()) GTEST_SKIP() << *locale.unavailable();
  EXPECT_EQ(seconds_text(1.5), "1.500");
  EXPECT_EQ(seconds_text(12.345678), "12.346");
  const ClipWindow window = clip_window(30, 1.5, 0.2, 0.3);
  const CutPassPlan plan = plan_clip_passes(facts_of("/v/a.ts", "mp4", {"h264", "aac"}, 1e6, 30, window));
  EXPECT_EQ(plan.seek_text, "1.300");
  EXPECT_EQ(plan.length_text, "0.500");
  // Formatting, listing parsing and read_decimal_number must keep the point under it: 0.25 to 1.5
  // still gives +0.250%+1.250.
  EXPECT_EQ(keyframe_probe_args("/v/a.ts", 0.25, 1.5)[9], "+0.250%+1.250");
  const std::string listing = "packet,2.480000,2.400000,K_\nformat,1.456778\n";
  const auto seek = keyframe_seek_from_listing(listing, 1.3);
  ASSERT_TRUE(seek);
  EXPECT_NEAR(*seek, 0.942, 1e-9);
  EXPECT_EQ(duration_text(2.5), "2.500");
  EXPECT_EQ(read_decimal_number("2.5"), 2.5);
}

}  // namespace
}  // namespace torvel
