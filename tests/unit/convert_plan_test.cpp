// The conversion's decisions and argument lists, without processes.
#include "commands/convert/convert_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "utils/encoder.h"
#include "utils/probe.h"
#include "utils/video_types.h"

namespace torvel {
namespace {

using Args = std::vector<std::string>;

// file_stem drops only the last extension. A leading dot is part of the name, so ".hidden" and
// ".mp4" stay whole, and a trailing dot is dropped. In "..mp4" the second dot splits off "mp4" and
// leaves ".". Braces in names are kept, for the pattern filler to handle later.
TEST(ConvertNames, FileStem) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip"},   {"clip.final.MP4", "clip.final"},
      {".hidden", ".hidden"}, {".mp4", ".mp4"},
      {"clip", "clip"},       {"clip.", "clip"},
      {"..mp4", "."},         {"{datetime_end}.ts", "{datetime_end}"},
  };
  for (auto [name, stem] : cases) EXPECT_EQ(file_stem(name), stem) << name;
}

// fill_pattern replaces {original_name} with the stem first, then fills both datetime tokens in
// the result, every occurrence of each. Tokens brought in by the stem are filled too, except
// {original_name}. In row four the pattern becomes "{datetime_end}{original_name}": its end token
// is filled and its name token stays. Tokens match only exactly, in lower case with both braces.
TEST(ConvertNames, TokenCascade) {
  struct Case {
    const char* pattern;
    const char* stem;
    const char* expected;
  };
  // Row two shows the cascade: the stem "{datetime_end}" replaces {original_name}, and the end
  // text then replaces that token.
  const Case cases[] = {
      {"{original_name}_{datetime_start}", "clip", "clip_24-03-05_14-07"},
      {"{original_name}", "{datetime_end}", "24-03-05_14-09"},  // the stem is itself replaced later
      {"{original_name}", "{datetime_start}x", "24-03-05_14-07x"},
      {"{datetime_end}{original_name}", "{original_name}", "24-03-05_14-09{original_name}"},  // not twice
      {"{original_name}{original_name}", "a", "aa"},
      {"{datetime_start}-{datetime_start}", "a", "24-03-05_14-07-24-03-05_14-07"},
      {"{other} {ORIGINAL_NAME} {original_name", "a", "{other} {ORIGINAL_NAME} {original_name"},
      {"", "a", ""},
      {"fixed", "a", "fixed"},
  };
  for (const auto& c : cases) {
    // The last two arguments are the texts that fill {datetime_start} and {datetime_end}.
    EXPECT_EQ(fill_pattern(c.pattern, c.stem, "24-03-05_14-07", "24-03-05_14-09"), c.expected) << c.pattern;
  }
}

// One row of plan_file's expected answer. uses_intermediate is not listed because the loop derives
// it as ts_remux without pieces, and pieces defaults to false for rows without timestamp jumps.
struct DecisionCase {
  const char* name;
  FileFacts facts;
  FileAction action;
  bool reencode;
  bool ts_remux;
  bool temp;
  bool audio_to_mp3;
  std::vector<PassKind> passes;
  bool pieces = false;
};

// The same file means nothing to do, and the same extension means a plain copy, whatever the
// codecs. A video codec other than exactly "h264", no video, or audio such as pcm into mp4 or opus
// into mov means a single re-encoding Main pass. h264 copied into mp4 goes through a temp and a
// remux, and into mov it goes straight. A transport stream into mp4 or mov takes passes A and B.
TEST(ConvertDecision, Table) {
  using enum PassKind;
  // An empty codec, for sources without audio or without video.
  const std::optional<std::string> none;
  const DecisionCase cases[] = {
      {.name = "same file wins over everything",
       .facts = {.format = "mp4",
                 .same_file = true,
                 .is_ts = false,
                 .same_format = true,
                 .video_codec = "mpeg2video",
                 .audio_codec = "mp2"},
       .action = FileAction::Nothing,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {}},
      {.name = "same extension is a plain copy",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = true,
                 .video_codec = "mpeg4",
                 .audio_codec = none},
       .action = FileAction::PlainCopy,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {}},
      {.name = "h264/aac mov into mp4: copy, then remux",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = true,
       .audio_to_mp3 = false,
       .passes = {Main, Remux}},
      {.name = "h264 without audio into mp4",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = none},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = true,
       .audio_to_mp3 = false,
       .passes = {Main, Remux}},
      {.name = "h264/mp3 into mov: copy straight",
       .facts = {.format = "mov",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "mp3"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/aac ts into mp4: two passes and remux",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = true,
       .temp = true,
       .audio_to_mp3 = false,
       .passes = {TsA, TsB, Remux}},
      {.name = "h264/aac ts into mov: two passes",
       .facts = {.format = "mov",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = true,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {TsA, TsB}},
      {.name = "mpeg2 ts into mp4: re-encode",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "mpeg2video",
                 .audio_codec = "mp2"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/pcm into mp4: re-encode",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "pcm_s16le"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/opus into mov: re-encode",
       .facts = {.format = "mov",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "opus"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "codec names compare exactly",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "H264",
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "no video into mp4: re-encode",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = none,
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/opus into avi: copy, audio to mp3",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "opus"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = true,
       .passes = {Main}},
      {.name = "h264/pcm into avi: copy as is",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "pcm_s16le"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/aac ts into avi: one copy pass",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac"},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264 without audio into avi",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = none},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "mpeg2 into avi: re-encode",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "mpeg2video",
                 .audio_codec = "opus"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "no video into avi: re-encode",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = false,
                 .same_format = false,
                 .video_codec = none,
                 .audio_codec = "mp3"},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "h264/aac ts whose timestamps jump into mp4: copied run by run, joined, remuxed",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac",
                 .timestamp_jumps = true,
                 .jumps_located = true},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = true,
       .temp = true,
       .audio_to_mp3 = false,
       .passes = {TsA, TsB, Remux},
       .pieces = true},
      {.name = "the same into mov",
       .facts = {.format = "mov",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac",
                 .timestamp_jumps = true,
                 .jumps_located = true},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = true,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {TsA, TsB},
       .pieces = true},
      {.name = "jumps nowhere to be found in the file: re-encoded, frames timed anew",
       .facts = {.format = "mp4",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac",
                 .timestamp_jumps = true},
       .action = FileAction::Passes,
       .reencode = true,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
      {.name = "the same into avi: copied whole, AVI keeps no presentation times to overlap",
       .facts = {.format = "avi",
                 .same_file = false,
                 .is_ts = true,
                 .same_format = false,
                 .video_codec = "h264",
                 .audio_codec = "aac",
                 .timestamp_jumps = true,
                 .jumps_located = true},
       .action = FileAction::Passes,
       .reencode = false,
       .ts_remux = false,
       .temp = false,
       .audio_to_mp3 = false,
       .passes = {Main}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Into avi, h264 is copied and opus audio is converted to mp3 rather than re-encoding the
    // video, and a transport stream takes one copy pass. Located timestamp jumps turn passes A and
    // B into copies of pieces that are then joined. Jumps that cannot be located force a
    // re-encode, and into avi such a file is copied whole.
    const FilePlan plan = plan_file(c.facts);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.reencode, c.reencode);
    EXPECT_EQ(plan.ts_remux, c.ts_remux);
    EXPECT_EQ(plan.uses_temp, c.temp);
    // Pieces replace the single mkv intermediate, so a plan that joins pieces has ts_remux without
    // uses_intermediate.
    EXPECT_EQ(plan.uses_intermediate, c.ts_remux && !c.pieces);
    EXPECT_EQ(plan.joins_pieces, c.pieces);
    // audio_to_mp3 marks only copies into avi. A re-encode into avi is false here even with opus,
    // because its argument list carries its own mp3 encoder.
    EXPECT_EQ(plan.audio_to_mp3, c.audio_to_mp3);
    EXPECT_EQ(plan.passes, c.passes);
  }
}

// avi_holds_audio compares exact lower-case names. The six listed codecs are held; the other
// names, the empty name and "MP3" are not.
TEST(ConvertDecision, AviAudioCodecs) {
  for (const char* codec : {"mp3", "mp2", "ac3", "aac", "pcm_s16le", "pcm_u8"}) EXPECT_TRUE(avi_holds_audio(codec));
  for (const char* codec : {"opus", "alac", "vorbis", "flac", "eac3", "truehd", "", "MP3"})
    EXPECT_FALSE(avi_holds_audio(codec)) << codec;
}

// The paths as ffmpeg gets them: always read as local files.
std::string f(const std::string& path) { return "file:" + path; }

// Every list opens with these: no banner, errors only, no stats and stdin never read. -y lets the
// reserved empty output file be overwritten.
const Args kHead = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};

// Builds an expected list the way pass_args does, with kHead followed by the rest.
Args with_head(std::initializer_list<std::string> rest) {
  Args args = kHead;
  args.insert(args.end(), rest);
  return args;
}

// One expected argument list. h264 is the encoder list pass_args receives and uses as given, and
// kbps is the source rate from which the AVI mpeg4 re-encode sizes its bit rates.
struct PassCase {
  const char* name;
  FileFacts facts;
  PassKind kind;
  Args h264;
  double kbps;
  Args expected;
};

// Whole argument lists, compared in order. Every input goes through -format_whitelist and a file:
// prefix. Every pass except the remux reports on -progress pipe:1, placed just before its output.
TEST(ConvertPassArgs, ExactLists) {
  using enum PassKind;
  // Every input is read only by the demuxers of the accepted containers.
  const char* kFormats = "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska";
  // The encoder list job_h264_args gives for 600,000,000 bytes over 600 s, as the last test shows.
  // The re-encode rows splice it in after the stream choice and any ts flags.
  const Args x264 = {"-c:v",       "libx264", "-pix_fmt", "yuv420p", "-crf",     "23",    "-preset",  "fast",
                     "-profile:v", "high",    "-b:v",     "7920k",   "-maxrate", "8800k", "-bufsize", "17600k"};
  // Fixed paths. The loop hands temp and mkv only to plans that use them, so a row writing into
  // temp shows that its plan used one.
  const std::string src = "/in/clip.src";
  const std::string out = "/d/clip.out";
  const std::string temp = "/d/clip.mp4.part";
  const std::string mkv = "/d/clip.mkv.part";
  // The main copy into mp4 writes plain mp4 into the temp and leaves +faststart to the remux,
  // which maps all of input 0 and reports no progress. Into mov the copy goes straight to the
  // output. Into avi, h264 passes through h264_mp4toannexb, and audio is copied or, for opus,
  // encoded with libmp3lame at 128k.
  const PassCase cases[] = {
      {"mov h264/aac into mp4, main pass into the temp",
       {"mp4", false, false, false, "h264", "aac"},
       Main,
       {},
       0,
       with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-f", "mp4", "-progress", "pipe:1", f(temp)})},
      {"remux keeps every stream and names its format",
       {"mp4", false, false, false, "h264", "aac"},
       Remux,
       {},
       0,
       with_head({"-format_whitelist", kFormats, "-i", f(temp), "-map", "0", "-c", "copy", "-movflags", "+faststart",
                  "-f", "mp4", f(out)})},
      {"mp4 h264 into mov, copy straight into the output",
       {"mov", false, false, false, "h264", "aac"},
       Main,
       {},
       0,
       with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-f", "mov", "-progress", "pipe:1", f(out)})},
      {"mp4 h264/aac into avi: video to Annex B, audio kept",
       {"avi", false, false, false, "h264", "aac"},
       Main,
       {},
       0,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "copy",
                  "-bsf:v",
                  "h264_mp4toannexb",
                  "-c:a",
                  "copy",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"h264/opus into avi: audio to mp3",
       {"avi", false, false, false, "h264", "opus"},
       Main,
       {},
       0,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "copy",
                  "-bsf:v",
                  "h264_mp4toannexb",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "128k",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"mpeg2 ts into mp4: ts flags follow the streams, then the encoder",
       {"mp4", false, true, false, "mpeg2video", "mp2"},
       Main,
       x264,
       0,
       [&] {
         // A transport stream source gets +genpts and make_zero after the stream choice and before
         // the encoder. Its mp2 audio is encoded to aac at 128k, and +faststart is added for mp4.
         Args a = with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn",
                             "-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
         a.insert(a.end(), x264.begin(), x264.end());
         a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", "-progress",
                            "pipe:1", f(out)});
         return a;
       }()},
      {"h264/aac re-encode into mov keeps the aac",
       {"mov", false, false, false, "hevc", "aac"},
       Main,
       x264,
       0,
       [&] {
         // An hevc source into mov is re-encoded in its video only: the aac audio is copied, and
         // +faststart is set for mov as well.
         Args a =
             with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
         a.insert(a.end(), x264.begin(), x264.end());
         a.insert(a.end(), {"-c:a", "copy", "-movflags", "+faststart", "-f", "mov", "-progress", "pipe:1", f(out)});
         return a;
       }()},
      {"avi re-encode of 600 s and 600,000,000 bytes",
       {"avi", false, false, false, "mpeg2video", "mp2"},
       Main,
       {},
       8000,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "mpeg4",
                  "-pix_fmt",
                  "yuv420p",
                  "-b:v",
                  "7600k",
                  "-maxrate",
                  "8740k",
                  "-bufsize",
                  "17480k",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "128k",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"avi re-encode of a ts source",
       {"avi", false, true, false, "mpeg2video", std::nullopt},
       Main,
       {},
       100,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-fflags",
                  "+genpts",
                  "-avoid_negative_ts",
                  "make_zero",
                  "-c:v",
                  "mpeg4",
                  "-pix_fmt",
                  "yuv420p",
                  "-b:v",
                  "800k",
                  "-maxrate",
                  "1000k",
                  "-bufsize",
                  "2000k",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "128k",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"avi re-encode of a source whose duration reads as 0",
       {"avi", false, false, false, "mpeg2video", "mp2"},
       Main,
       {},
       5e6 * 8 / 0.001 / 1000,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "mpeg4",
                  "-pix_fmt",
                  "yuv420p",
                  "-b:v",
                  "100000k",
                  "-maxrate",
                  "100000k",
                  "-bufsize",
                  "200000k",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "128k",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"ts pass A",
       {"mp4", false, true, false, "h264", "aac"},
       TsA,
       {},
       0,
       with_head({"-analyzeduration",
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
                  "0",
                  "-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c",
                  "copy",
                  "-f",
                  "matroska",
                  "-progress",
                  "pipe:1",
                  f(mkv)})},
      {"ts pass B into the mp4 temp",
       {"mp4", false, true, false, "h264", "aac"},
       TsB,
       {},
       0,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(mkv),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c",
                  "copy",
                  "-bsf:a",
                  "aac_adtstoasc",
                  "-movflags",
                  "+faststart",
                  "-f",
                  "mp4",
                  "-progress",
                  "pipe:1",
                  f(temp)})},
      {"ts pass B into mov, mp3 audio",
       {"mov", false, true, false, "h264", "mp3"},
       TsB,
       {},
       0,
       with_head({"-format_whitelist", kFormats, "-i", f(mkv), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-movflags", "+faststart", "-f", "mov", "-progress", "pipe:1", f(out)})},
  };
  // The AVI mpeg4 bit rates follow kbps. The 600 s, 600,000,000-byte row has 600e6 × 8 / 600 /
  // 1000 = 8000 kbps and gets 7600k, a maxrate of 8740k and a buffer of 17480k. At 100 kbps the
  // lowest values, 800k and 1000k, apply. The zero-duration row passes the 40,000,000 kbps a 0.001
  // s duration gives, which is capped at 100000k. The buffer is twice the maxrate in every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FilePlan plan = plan_file(c.facts);
    // Pass A puts the stream's input options before -i so they apply to the input: probe sizes,
    // +genpts+discardcorrupt+igndts, ignore_err, make_zero and no interleave delta. It copies into
    // the mkv intermediate. Pass B reads that mkv into the mp4 temp with aac_adtstoasc and
    // +faststart, or into mov with mp3 audio and no filter.
    FilePaths paths{.source = src, .output = out, .temp = std::nullopt, .intermediate = std::nullopt};
    // Only the paths the plan uses are set; the others stay empty.
    if (plan.uses_temp) paths.temp = temp;
    if (plan.uses_intermediate) paths.intermediate = mkv;
    // is_ts and audio_codec are passed beside the plan, and the rows show that both matter: the ts
    // flags and the aac filter appear only where they fit.
    const PassInputs inputs{.plan = plan,
                            .paths = paths,
                            .format = c.facts.format,
                            .is_ts = c.facts.is_ts,
                            .audio_codec = c.facts.audio_codec,
                            .h264_args = c.h264,
                            .kbps = c.kbps};
    EXPECT_EQ(pass_args(c.kind, inputs), c.expected);
  }
}

// With located jumps at byte offsets 100768 and 202100, pass A reads the source three times as
// subfile ranges. The ranges are 0 to 100768, 100768 to 202100, and from 202100 with end 0. Each
// input gets the full set of ts input options, and input n is written to piece n as matroska.
TEST(ConvertPassArgs, RunsBetweenJumpsCopiedApartAndJoined) {
  const char* kFormats = "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska";
  const FileFacts facts{.format = "mp4",
                        .same_file = false,
                        .is_ts = true,
                        .same_format = false,
                        .video_codec = "h264",
                        .audio_codec = "aac",
                        .timestamp_jumps = true,
                        .jumps_located = true};
  // plan_file with located jumps gives joins_pieces and no intermediate, so the piece paths and
  // the list path come from FilePaths instead.
  const FilePlan plan = plan_file(facts);
  const FilePaths paths{.source = "/in/joined.ts",
                        .output = "/d/joined.mp4",
                        .temp = "/d/joined.mp4.part",
                        .intermediate = std::nullopt,
                        .pieces = {"/d/a.mkv.part", "/d/b.mkv.part", "/d/c.mkv.part"},
                        .piece_list = "/d/joined.txt.part"};
  // Odd size, AVI rate, timecode and creation tag are all off, so the lists hold only what the
  // pieces add.
  const PassInputs inputs{.plan = plan,
                          .paths = paths,
                          .format = "mp4",
                          .is_ts = true,
                          .audio_codec = "aac",
                          .h264_args = {},
                          .kbps = 0,
                          .odd_size = false,
                          .avi_rate = std::nullopt,
                          .has_timecode = false,
                          .creation_tag = std::nullopt,
                          .timestamp_jumps = true,
                          .joins = {100768, 202100}};
  // -progress pipe:1 appears once, before the last piece, just as in lists with a single output.
  Args a = kHead;
  const std::pair<const char*, const char*> ranges[] = {{"0", "100768"}, {"100768", "202100"}, {"202100", "0"}};
  for (const auto& [start, end] : ranges) {
    // Each run has no jump of its own: read as a steady stream.
    a.insert(a.end(),
             {"-analyzeduration", "5M", "-probesize", "5M", "-fflags", "+genpts+discardcorrupt+igndts", "-err_detect",
              "ignore_err", "-avoid_negative_ts", "make_zero", "-max_interleave_delta", "0", "-format_whitelist",
              kFormats, "-i", std::string("subfile,,start,") + start + ",end," + end + ",,:file:/in/joined.ts"});
  }
  a.insert(a.end(), {"-map",
                     "0:v:0",
                     "-map",
                     "0:a?",
                     "-sn",
                     "-dn",
                     "-c",
                     "copy",
                     "-f",
                     "matroska",
                     "file:/d/a.mkv.part",
                     "-map",
                     "1:v:0",
                     "-map",
                     "1:a?",
                     "-sn",
                     "-dn",
                     "-c",
                     "copy",
                     "-f",
                     "matroska",
                     "file:/d/b.mkv.part",
                     "-map",
                     "2:v:0",
                     "-map",
                     "2:a?",
                     "-sn",
                     "-dn",
                     "-c",
                     "copy",
                     "-f",
                     "matroska",
                     "-progress",
                     "pipe:1",
                     "file:/d/c.mkv.part"});
  EXPECT_EQ(pass_args(PassKind::TsA, inputs), a);
  // Pass B reads the piece list through the concat demuxer. -safe 0 lets that demuxer accept the
  // listed names. The whitelist narrows to concat and matroska because only the list and the
  // pieces are opened.
  EXPECT_EQ(pass_args(PassKind::TsB, inputs), with_head({"-f",
                                                         "concat",
                                                         "-safe",
                                                         "0",
                                                         "-format_whitelist",
                                                         "concat,matroska",
                                                         "-i",
                                                         "file:/d/joined.txt.part",
                                                         "-map",
                                                         "0:v:0",
                                                         "-map",
                                                         "0:a?",
                                                         "-sn",
                                                         "-dn",
                                                         "-c",
                                                         "copy",
                                                         "-bsf:a",
                                                         "aac_adtstoasc",
                                                         "-movflags",
                                                         "+faststart",
                                                         "-f",
                                                         "mp4",
                                                         "-progress",
                                                         "pipe:1",
                                                         "file:/d/joined.mp4.part"}));
}

// Names are written without their directory, and the concat demuxer resolves them against the
// list's own folder. Each name sits in single quotes, with a quote inside written as '\'' (close,
// escaped quote, reopen). No pieces give an empty list.
TEST(ConvertPassArgs, ThePieceListQuotesEveryName) {
  EXPECT_EQ(piece_list_text({"/d/a.mkv.part", "/d/it's here.mkv.part"}),
            "file 'a.mkv.part'\nfile 'it'\\''s here.mkv.part'\n");
  EXPECT_EQ(piece_list_text({}), "");
}

// A name with a colon could read as a protocol, and one starting with a dash as an option.
// Relative paths are made absolute against the working directory and prefixed with file:, so
// neither happens.
TEST(ConvertPassArgs, NamesAreNeverReadAsOptionsOrProtocols) {
  const FilePlan plan = plan_file({"mov", false, false, false, "h264", "aac"});
  // The working directory is read here so the expected absolute paths match what pass_args makes
  // of the relative names.
  const auto cwd = std::filesystem::current_path();
  const FilePaths paths{.source = "a:b.mov", .output = "-x.mov", .temp = std::nullopt, .intermediate = std::nullopt};
  const PassInputs inputs{
      .plan = plan, .paths = paths, .format = "mov", .is_ts = false, .audio_codec = "aac", .h264_args = {}, .kbps = 0};
  const Args args = pass_args(PassKind::Main, inputs);
  // The input follows "-format_whitelist", its list and "-i".
  EXPECT_EQ(args[9], "file:" + (cwd / "a:b.mov").string());
  EXPECT_EQ(args.back(), "file:" + (cwd / "-x.mov").string());
}

// AVI shows neither a display matrix nor an edit list: a video that needs
// one is re-encoded into AVI, and copied as before into mp4 and mov.
TEST(ConvertDecision, AviReencodesWhatItCannotShow) {
  // Any one of the three presentation facts is enough on its own: rotation 90 or 180, a hidden
  // lead-in, or a variable frame rate. Rotation 0 without the others is copied.
  struct Case {
    const char* format;
    Presentation presentation;
    bool reencode;
  };
  const Case cases[] = {
      {"avi", {.rotation_deg = 90, .hidden_lead_in = false}, true},
      {"avi", {.rotation_deg = 180, .hidden_lead_in = false}, true},
      {"avi", {.rotation_deg = 0, .hidden_lead_in = true}, true},
      {"avi", {.rotation_deg = 0, .hidden_lead_in = false}, false},
      {"avi", {.rotation_deg = 0, .hidden_lead_in = false, .variable_frame_rate = true}, true},
      {"mov", {.rotation_deg = 90, .hidden_lead_in = true}, false},
      {"mp4", {.rotation_deg = 0, .hidden_lead_in = false, .variable_frame_rate = true}, false},
      {"mp4", {.rotation_deg = 270, .hidden_lead_in = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.presentation.rotation_deg));
    // Only the target format and presentation vary. The codecs are h264 and aac, which a plain
    // copy into mp4 or mov keeps.
    const FilePlan plan = plan_file(FileFacts{.format = c.format,
                                              .same_file = false,
                                              .is_ts = false,
                                              .same_format = false,
                                              .video_codec = "h264",
                                              .audio_codec = "aac",
                                              .presentation = c.presentation});
    EXPECT_EQ(plan.reencode, c.reencode);
    // Copied or re-encoded, the first pass is Main, since these sources are not transport streams.
    EXPECT_EQ(plan.passes.front(), PassKind::Main);
  }
  // The same extension is still a plain copy.
  EXPECT_EQ(plan_file(FileFacts{.format = "avi",
                                .same_file = false,
                                .is_ts = false,
                                .same_format = true,
                                .video_codec = "h264",
                                .audio_codec = "mp3",
                                .presentation = {.rotation_deg = 90, .hidden_lead_in = true}})
                .action,
            FileAction::PlainCopy);
}

// Odd sizes, timecodes and creation tags change the lists of their sources
// only.
TEST(ConvertPassArgs, OddSizesTimecodesAndCreationTags) {
  using enum PassKind;
  const char* kFormats = "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska";
  // A short encoder list keeps the expected rows readable; pass_args splices it in as given.
  const Args h264 = {"-c:v", "libx264"};
  const std::string src = "/in/clip.src";
  const std::string out = "/d/clip.out";
  const std::string temp = "/d/clip.mp4.part";
  const std::string mkv = "/d/clip.mkv.part";
  // An instant of seconds and nanoseconds; its 250,000,000 ns appear as .250000 in the metadata
  // text.
  const Instant tag{1709647632, 250000000};
  const std::string created = "2024-03-05T14:07:12.250000Z";
  struct Case {
    const char* name;
    FileFacts facts;
    PassKind kind;
    bool odd_size;
    bool has_timecode;
    std::optional<Instant> creation_tag;
    Args expected;
  };
  // An odd-sized re-encode into mp4 gets -vf with setsar=sar and a crop down to even width and
  // height that keeps the aspect. It sits between the stream choice and the encoder. The mpeg4
  // re-encode into avi and a copy get no filter.
  const Case cases[] = {
      {"odd-sized mpeg2 into mp4: cropped to even sides",
       {.format = "mp4", .video_codec = "mpeg2video", .audio_codec = "aac"},
       Main,
       true,
       false,
       std::nullopt,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-vf",
                  "setsar=sar,crop=trunc(iw/2)*2:trunc(ih/2)*2:keep_aspect=1",
                  "-c:v",
                  "libx264",
                  "-c:a",
                  "copy",
                  "-movflags",
                  "+faststart",
                  "-f",
                  "mp4",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"odd-sized mpeg2 into avi: MPEG-4 takes odd sizes",
       {.format = "avi", .video_codec = "mpeg2video", .audio_codec = "mp2"},
       Main,
       true,
       false,
       std::nullopt,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "mpeg4",
                  "-pix_fmt",
                  "yuv420p",
                  "-b:v",
                  "800k",
                  "-maxrate",
                  "1000k",
                  "-bufsize",
                  "2000k",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "128k",
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"odd-sized h264 into mov: copied, no filter",
       {.format = "mov", .video_codec = "h264", .audio_codec = "aac"},
       Main,
       true,
       false,
       std::nullopt,
       with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-f", "mov", "-progress", "pipe:1", f(out)})},
      {"timecode: the remux leaves the timecode track the first pass made",
       {.format = "mp4", .video_codec = "h264", .audio_codec = "aac"},
       Remux,
       false,
       true,
       std::nullopt,
       with_head({"-format_whitelist", kFormats, "-i", f(temp), "-map", "0:v", "-map", "0:a?", "-c", "copy",
                  "-movflags", "+faststart", "-f", "mp4", f(out)})},
      {"timecode: the main pass is as before",
       {.format = "mp4", .video_codec = "h264", .audio_codec = "aac"},
       Main,
       false,
       true,
       std::nullopt,
       with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-f", "mp4", "-progress", "pipe:1", f(temp)})},
      {"creation tag into the mp4 temp and again in the remux",
       {.format = "mp4", .video_codec = "h264", .audio_codec = "aac"},
       Main,
       false,
       false,
       tag,
       with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
                  "copy", "-metadata", "creation_time=" + created, "-f", "mp4", "-progress", "pipe:1", f(temp)})},
      {"creation tag in the remux, with a timecode",
       {.format = "mp4", .video_codec = "h264", .audio_codec = "aac"},
       Remux,
       false,
       true,
       tag,
       with_head({"-format_whitelist", kFormats, "-i", f(temp), "-map", "0:v", "-map", "0:a?", "-c", "copy",
                  "-movflags", "+faststart", "-metadata", "creation_time=" + created, "-f", "mp4", f(out)})},
      {"creation tag of a re-encode into mov",
       {.format = "mov", .video_codec = "hevc", .audio_codec = "aac"},
       Main,
       false,
       false,
       tag,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "libx264",
                  "-c:a",
                  "copy",
                  "-movflags",
                  "+faststart",
                  "-metadata",
                  "creation_time=" + created,
                  "-f",
                  "mov",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"creation tag into avi: its creation date",
       {.format = "avi", .video_codec = "h264", .audio_codec = "mp3"},
       Main,
       false,
       false,
       tag,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(src),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c:v",
                  "copy",
                  "-bsf:v",
                  "h264_mp4toannexb",
                  "-c:a",
                  "copy",
                  "-metadata",
                  "date=" + created,
                  "-f",
                  "avi",
                  "-progress",
                  "pipe:1",
                  f(out)})},
      {"creation tag through ts pass B into mov",
       {.format = "mov", .is_ts = true, .video_codec = "h264", .audio_codec = "mp3"},
       TsB,
       false,
       false,
       tag,
       with_head({"-format_whitelist",
                  kFormats,
                  "-i",
                  f(mkv),
                  "-map",
                  "0:v:0",
                  "-map",
                  "0:a?",
                  "-sn",
                  "-dn",
                  "-c",
                  "copy",
                  "-movflags",
                  "+faststart",
                  "-metadata",
                  "creation_time=" + created,
                  "-f",
                  "mov",
                  "-progress",
                  "pipe:1",
                  f(out)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a timecode the remux maps 0:v and 0:a? instead of all of input 0, and the main pass
    // list does not change.
    const FilePlan plan = plan_file(c.facts);
    FilePaths paths{.source = src, .output = out, .temp = std::nullopt, .intermediate = std::nullopt};
    if (plan.uses_temp) paths.temp = temp;
    if (plan.uses_intermediate) paths.intermediate = mkv;
    // A creation tag goes in as -metadata creation_time=<UTC text> for mp4 and mov, after
    // +faststart where that is set, and as date= for avi. An mp4 carries it both in the main pass
    // into the temp and in the remux, and a transport stream carries it through pass B.
    const PassInputs inputs{.plan = plan,
                            .paths = paths,
                            .format = c.facts.format,
                            .is_ts = c.facts.is_ts,
                            .audio_codec = c.facts.audio_codec,
                            .h264_args = h264,
                            .kbps = 0,
                            .odd_size = c.odd_size,
                            .has_timecode = c.has_timecode,
                            .creation_tag = c.creation_tag};
    // kbps 0 in these rows gives the avi re-encode its lowest rates, 800k and 1000k.
    EXPECT_EQ(pass_args(c.kind, inputs), c.expected);
  }
}

// The header of an AVI states one rate for all frames: the source's steady
// rate for a copy, its average for a re-encode of uneven frames.
TEST(AviFrameRates, SteadyRateForACopyAverageForUnevenFrames) {
  // varies_in_rate counts 25/1 against 2500/101 and 60/1 against 30/1 as steady. It counts 30/1
  // against 300/19 and 600/1 against 2440/100 as uneven.
  struct Case {
    const char* name;
    const char* base;
    const char* average;
    bool varies;
    std::optional<std::string> copy;
    std::optional<std::string> reencode;
  };
  // A copy states the tick rate when steady, except in the field-rate row where 30/1 is stated.
  // When uneven it states the average, with 2440/100 reduced to 122/5. A re-encode states no rate
  // when steady and, when uneven, the average to three decimals. 300/19 is 15.789..., written
  // 15789/1000, and 24.4 becomes 122/5. With one rate unknown the other is used, and with neither
  // nothing is stated.
  const Case cases[] = {
      {"steady", "30/1", "30/1", false, "30/1", std::nullopt},
      {"steady NTSC", "30000/1001", "30000/1001", false, "30000/1001", std::nullopt},
      {"average a little off", "25/1", "2500/101", false, "25/1", std::nullopt},
      {"field rate listed", "60/1", "30/1", false, "30/1", std::nullopt},
      {"uneven", "30/1", "300/19", true, "300/19", "15789/1000"},
      {"uneven, tick rate far above", "600/1", "2440/100", true, "122/5", "122/5"},
      {"average not known", "25/1", "0/0", false, "25/1", std::nullopt},
      {"tick rate not known", "0/0", "24/1", false, "24/1", std::nullopt},
      {"neither known", "0/0", "0/0", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rates are parsed from the same num/den text a probe reports.
    const FrameRates rates{.base = parse_frame_rate(c.base), .average = parse_frame_rate(c.average)};
    EXPECT_EQ(varies_in_rate(rates), c.varies);
    EXPECT_EQ(avi_frame_rate(rates, true), c.copy);
    // The second argument picks the copy rate (true) or the re-encode rate (false).
    EXPECT_EQ(avi_frame_rate(rates, false), c.reencode);
    // A joined timeline re-encoded: its steady rate, or the average of uneven frames.
    EXPECT_EQ(avi_frame_rate(rates, false, true), c.varies ? c.reencode : c.copy);
  }
  // Only plain digits/digits parse as known, with no sign, decimal point, exponent, missing part
  // or trailing space. 0/0 is not known either, which the rows above rely on.
  for (const char* text : {"", "30", "30/", "/1", "-30/1", "30.0/1", "30/1 ", "1e3/1", "N/A"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_frame_rate(text).known());
  }
  EXPECT_EQ(parse_frame_rate("24000/1001").num, 24000);
  EXPECT_EQ(parse_frame_rate("24000/1001").den, 1001);
}

// A copy into AVI states the source's rate; a re-encode of uneven frames
// runs at their average. Other outputs and sources are left as they were.
TEST(ConvertPassArgs, AviFrameRateOption) {
  // The copy into avi adds -r with the stated rate right after -c:v copy and before the bitstream
  // filter. The uneven re-encode adds -r and -fps_mode cfr after -pix_fmt, so frames are dropped
  // or repeated to hold that one rate.
  const Args h264 = {"-c:v", "libx264"};
  const std::string src = "/in/clip.src";
  const std::string out = "/d/clip.out";
  const FilePaths paths{.source = src, .output = out, .temp = std::nullopt, .intermediate = std::nullopt};
  const char* kFormats = "mpegts,mov,avi,mpeg,mpegvideo,flv,matroska";
  // With no presentation facts, h264/aac into avi is copied; the ASSERT checks the premise that
  // the expected list rests on.
  const FilePlan copy = plan_file({.format = "avi", .video_codec = "h264", .audio_codec = "aac"});
  ASSERT_FALSE(copy.reencode);
  const PassInputs copied{.plan = copy,
                          .paths = paths,
                          .format = "avi",
                          .audio_codec = "aac",
                          .h264_args = h264,
                          .kbps = 1000,
                          .avi_rate = "30/1"};
  EXPECT_EQ(pass_args(PassKind::Main, copied), with_head({"-format_whitelist",
                                                          kFormats,
                                                          "-i",
                                                          f(src),
                                                          "-map",
                                                          "0:v:0",
                                                          "-map",
                                                          "0:a?",
                                                          "-sn",
                                                          "-dn",
                                                          "-c:v",
                                                          "copy",
                                                          "-r",
                                                          "30/1",
                                                          "-bsf:v",
                                                          "h264_mp4toannexb",
                                                          "-c:a",
                                                          "copy",
                                                          "-f",
                                                          "avi",
                                                          "-progress",
                                                          "pipe:1",
                                                          f(out)}));
  // A variable frame rate alone turns the same h264/aac into an avi re-encode.
  const FilePlan uneven = plan_file(
      {.format = "avi", .video_codec = "h264", .audio_codec = "aac", .presentation = {.variable_frame_rate = true}});
  ASSERT_TRUE(uneven.reencode);
  const PassInputs reencoded{.plan = uneven,
                             .paths = paths,
                             .format = "avi",
                             .audio_codec = "aac",
                             .h264_args = h264,
                             .kbps = 1000,
                             .avi_rate = "15789/1000"};
  const Args reencode_args = pass_args(PassKind::Main, reencoded);
  // Only the opening of the re-encode list is compared. The rate options sit among the encoder's
  // first options, and the bit rates after them are covered by ExactLists.
  const Args expected_start =
      with_head({"-format_whitelist", kFormats, "-i", f(src), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c:v",
                 "mpeg4", "-pix_fmt", "yuv420p", "-r", "15789/1000", "-fps_mode", "cfr"});
  ASSERT_GE(reencode_args.size(), expected_start.size());
  EXPECT_EQ(Args(reencode_args.begin(), reencode_args.begin() + static_cast<long>(expected_start.size())),
            expected_start);
}

// A size is odd when either side is; 0 by 0 counts as even.
TEST(ConvertPassArgs, OnlyOddSidesAreOdd) {
  EXPECT_FALSE(has_odd_size(320, 240));
  EXPECT_FALSE(has_odd_size(0, 0));
  EXPECT_TRUE(has_odd_size(321, 240));
  EXPECT_TRUE(has_odd_size(320, 241));
  EXPECT_TRUE(has_odd_size(321, 241));
}

// utc_timestamp_text writes seconds and nanoseconds as UTC with six fraction digits, truncating:
// 999,999,999 ns shows as .999999. A negative second keeps its positive fraction, so -1 s and
// 500,000 ns fall just before the epoch with .000500. A leap day and the highest four-digit year
// are covered too.
TEST(ConvertPassArgs, CreationTimesAreWrittenInUtcToTheMicrosecond) {
  const std::pair<Instant, const char*> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000000Z"},
      {{1709647632, 999999999}, "2024-03-05T14:07:12.999999Z"},
      {{-1, 500000}, "1969-12-31T23:59:59.000500Z"},
      {{951782400, 0}, "2000-02-29T00:00:00.000000Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59.000000Z"},
  };
  for (const auto& [instant, text] : cases) EXPECT_EQ(utc_timestamp_text(instant), text);
}

// job_h264_args sizes the bit rates from size and duration. 600,000,000 bytes over 600 s is 8000
// kbps and gives 7920k, a maxrate of 8800k and a buffer twice that. A 1000-byte, 10 s source falls
// to the lowest values, 540k and 600k, and a duration of 0 is capped at 100000k. Only libx264 gets
// -crf 23 and -preset fast.
TEST(ConvertBitRates, H264ArgsFromTheSourceRate) {
  const H264Encoder x264{"libx264", EncoderKind::X264};
  const H264Encoder openh264{"libopenh264", EncoderKind::OpenH264};
  struct Case {
    const char* name;
    const H264Encoder& encoder;
    double size;
    double duration;
    Args expected;
  };
  const Case cases[] = {
      {"600 s of 600,000,000 bytes",
       x264,
       600e6,
       600,
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", "-preset", "fast", "-profile:v", "high", "-b:v",
        "7920k", "-maxrate", "8800k", "-bufsize", "17600k"}},
      {"a small source takes the floors",
       openh264,
       1000,
       10,
       {"-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-profile:v", "high", "-b:v", "540k", "-maxrate", "600k",
        "-bufsize", "1200k"}},
      {"duration 0 stays within what the encoder accepts",
       x264,
       5e6,
       0,
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", "-preset", "fast", "-profile:v", "high", "-b:v",
        "100000k", "-maxrate", "100000k", "-bufsize", "200000k"}},
  };
  for (const auto& c : cases) EXPECT_EQ(job_h264_args(c.encoder, c.size, c.duration), c.expected) << c.name;
}

}  // namespace
}  // namespace torvel
