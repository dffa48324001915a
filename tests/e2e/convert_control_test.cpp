// Cancels, failures and argument errors of conversion jobs, with the
// scripted fake tool where timing or failure must be forced.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "convert_config.h"
#include "fake_tool/fake_tools.h"
#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one fake ffprobe script line: "stdout" followed by a JSON probe result. The result holds
// a format with the given duration and a creation_time tag, a video stream, and an audio stream
// unless audio is null. For example, probe_json("h264", "aac") reports two streams and a duration
// of 10.0.
std::string probe_json(const char* video, const char* audio, const char* duration = "10.0") {
  std::string streams = std::string(R"([{"codec_type":"video","codec_name":")") + video + "\"}";
  if (audio) streams += std::string(R"(,{"codec_type":"audio","codec_name":")") + audio + "\"}";
  return std::string(R"(stdout {"format":{"duration":")") + duration +
         R"(","tags":{"creation_time":"2024-03-05T13:07:12Z"}},"streams":)" + streams + "]}\n";
}

// Script lines prefixed [-encoders] answer the encoder query, listing libx264 and exiting 0.
const char* kEncoders = "[-encoders] encoders libx264\n[-encoders] exit 0\n";

// A real output of the length and streams the fake probe above gives (10 s
// of video and audio), which the program reads back as whole; returns the
// fake ffmpeg's script line that writes it.
std::string whole_output(const fs::path& dir) {
  // Rewritten in dir on each call; the returned copy-file line is what puts this file at the fake
  // ffmpeg's output.
  const fs::path file = dir / "whole-output.mp4";
  make_video({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f", "lavfi", "-i", "sine", "-t", "10", "-c:v",
              "libx264", "-preset", "ultrafast", "-c:a", "aac", "file:" + file.string()});
  return "copy-file " + file.string();
}

// Counts the "--\n" markers in the argument log, one per recorded run; a log that was never
// written means no runs. Advancing by 3 skips past each marker, so none is counted twice.
int count_runs(const fs::path& args_file) {
  if (!fs::exists(args_file)) return 0;
  const std::string text = read_file(args_file);
  int runs = 0;
  for (std::size_t pos = 0; (pos = text.find("--\n", pos)) != std::string::npos; pos += 3) ++runs;
  return runs;
}

// Weighing the batch and handling each file share one probe of each source,
// and no output is read back through a tool.
TEST(ConvertJob, EachSourceIsProbedOnce) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  // a.mov and c.mov are not real media; only the fake probe describes them.
  for (const char* name : {"a.mov", "c.mov"}) write_file(temp / name, "source bytes");
  const fs::path log = temp / "probe-args";
  // The args-file line logs each probe run to log, which count_runs reads.
  tools.script("ffprobe", "args-file " + log.string() + "\n" + probe_json("h264", "aac"));
  // Every ffmpeg run copies the real ten-second file to its output and reports progress=end.
  tools.script("ffmpeg", whole_output(temp.path()) + "\nstdout progress=end\n");
  // Copied as it is, and read back like every output.
  fs::copy_file(temp / "whole-output.mp4", temp / "b.mp4");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const Json reply = ipc.request(
      "convert_and_move",
      Json{{"config", convert_config({temp / "a.mov", temp / "b.mp4", temp / "c.mov"}, temp / "out", "mp4")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(folder_names(temp / "out"), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  // One probe per source, although each is both weighed and handled.
  EXPECT_EQ(count_runs(log), 3);
  // Another batch of the same unchanged files probes none of them again.
  const Json again = ipc.request(
      "convert_and_move", Json{{"config", convert_config({temp / "a.mov", temp / "b.mp4"}, temp / "out2", "mp4")}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(count_runs(log), 3);
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(ConvertCancel, MidPassLeavesNoPartialFileAndEndsTheJobAsCancelled) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path out = temp / "out";
  for (const char* name : {"a.ts", "b.ts", "c.ts"}) write_file(temp / name, "source bytes");
  tools.script("ffprobe", probe_json("mpeg2video", "mp2"));
  // The temporary a's pass writes, before it gets its name.
  const std::string first = "file:" + (out / ".torvel-a.mp4.part").string();
  // Runs whose arguments contain a's temporary copy the whole output and exit 0. Any other run,
  // b's, writes 700 bytes, reports five seconds, records its pid and hangs until killed.
  tools.script("ffmpeg", std::string(kEncoders) + "[" + first + "] " + whole_output(temp.path()) + "\n[" + first +
                             "] exit 0\n" + "write-output 700\nstdout out_time_us=5000000\nstdout progress=continue\n" +
                             "pid-file " + (temp / "pid").string() + "\nhang\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  const int call =
      ipc.call("convert_and_move", Json{{"config", convert_config({temp / "a.ts", temp / "b.ts", temp / "c.ts"}, out,
                                                                  "mp4", "{original_name}", true)}});
  // The pid file shows b's ffmpeg is running.
  ASSERT_TRUE(wait_for_file(temp / "pid"));
  ASSERT_TRUE(ipc.wait_event("convert:progress", 2));                                       // the two lines of b's pass
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "convert-0-0"}})["ok"], nullptr);  // another id
  const std::string job_id = ipc.events_named("convert:progress").back()["payload"]["job_id"];
  // Cancelling replies ok null at once; the job itself ends below.
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", job_id}})["ok"], nullptr);
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", job_id}})["ok"], nullptr);  // finds nothing to kill
  // Even a cancelled job replies with its id as ok.
  EXPECT_EQ(ipc.wait_reply(call)["ok"], job_id);

  // a is done and its source removed; b's partial output is gone, its source
  // stays; c was never started.
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a.mp4"}));
  // a's output is the whole copied file.
  EXPECT_EQ(fs::file_size(out / "a.mp4"), fs::file_size(temp / "whole-output.mp4"));
  // remove_originals removed a's source, the only one that finished.
  EXPECT_FALSE(fs::exists(temp / "a.ts"));
  EXPECT_TRUE(fs::exists(temp / "b.ts"));
  EXPECT_TRUE(fs::exists(temp / "c.ts"));
  const auto events = ipc.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            (Json{{"event", "convert:progress"},
                  {"payload", {{"cancelled", true}, {"done", true}, {"job_id", job_id}, {"percentage", 100.0}}}}));
  auto finish = events.back();
  EXPECT_EQ(finish["event"], "convert:finish");
  // elapsed_ms varies, so it is checked for type and dropped before the exact comparison.
  EXPECT_TRUE(finish["payload"]["elapsed_ms"].is_number_unsigned());
  finish["payload"].erase("elapsed_ms");
  EXPECT_EQ(finish["payload"], (Json{{"cancelled", true}, {"job_id", job_id}, {"ok", false}}));
  // The closing progress event has no file index.
  for (const auto& e : ipc.events_named("convert:progress")) EXPECT_NE(e["payload"].value("file_index", 0), 3);
  EXPECT_EQ(ipc.finish(), 0);
}

// Each case gets a fresh client with new fake scripts. out already holds a.mp4, so pattern a aims
// the job at another name. After the failure only the earlier a.mp4 may remain, unchanged, and the
// source is kept.
TEST(ConvertFailure, AFailedPassDeletesOnlyWhatTheJobMade) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  const fs::path out = temp / "out";
  fs::create_directories(out);
  write_file(temp / "a.ts", "source bytes");
  write_file(temp / "b.mov", "source bytes");
  write_file(out / "a.mp4", "an earlier file");
  struct Case {
    const char* name;
    fs::path source;
    std::string probe;
    std::string ffmpeg;
    const char* error;
  };
  // The expected error is the last stderr line that is not a progress line, or "ffmpeg failed"
  // when there is none. A remux reports "ffmpeg failed" even with a stderr line, while a
  // transport-stream remux reports its second pass's last line.
  const Case cases[] = {
      {"re-encode: the last error line", temp / "a.ts", probe_json("mpeg2video", "mp2"),
       std::string(kEncoders) + "write-output 500\nstderr first error\nstderr size=1kB time=00:00:01.00\n"
                                "stderr second error\nstderr frame=2 size=2kB time=00:00:02.00\nexit 1\n",
       "second error"},
      {"no error line", temp / "a.ts", probe_json("mpeg2video", "mp2"),
       std::string(kEncoders) + "write-output 500\nexit 1\n", "ffmpeg failed"},
      {"remux: always ffmpeg failed", temp / "b.mov", probe_json("h264", "aac"),
       "write-output 500\n[0] stderr remux trouble\n[0] exit 1\n", "ffmpeg failed"},
      {"transport stream pass B", temp / "a.ts", probe_json("h264", "aac"),
       "write-output 500\n[matroska] exit 0\nstderr pass B trouble\nexit 1\n", "pass B trouble"},
      {"no H.264 encoder: nothing is started", temp / "a.ts", probe_json("mpeg2video", "mp2"),
       "[-encoders] encoders h264_nvenc\n[-encoders] exit 0\nwrite-output 500\nexit 1\n",
       "No H.264 encoder found in bundled ffmpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools.script("ffprobe", c.probe);
    tools.script("ffmpeg", c.ffmpeg);
    IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
    auto reply = ipc.request("convert_and_move", Json{{"config", convert_config({c.source}, out, "mp4", "a", true)}});
    // The failure comes back as the reply's err.
    EXPECT_EQ(reply["err"], c.error);
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a.mp4"}));
    EXPECT_EQ(read_file(out / "a.mp4"), "an earlier file");
    EXPECT_TRUE(fs::exists(c.source));
    const auto finish = ipc.events_named("convert:finish");
    // The missing-encoder case is detected before the job starts.
    if (std::string(c.error).starts_with("No H.264")) {
      EXPECT_TRUE(finish.empty());  // a preparation failure has no finish event
    } else {
      ASSERT_EQ(finish.size(), 1u);
      EXPECT_EQ(finish[0]["payload"]["error"], c.error);
      EXPECT_EQ(finish[0]["payload"]["ok"], false);
      EXPECT_EQ(finish[0]["payload"]["cancelled"], false);
    }
    // A failed job never sends the closing done event.
    EXPECT_TRUE(ipc.events_named("convert:progress").empty() ||
                !ipc.events_named("convert:progress").back()["payload"].contains("done"));
    EXPECT_EQ(ipc.finish(), 0);
  }
}

TEST(ConvertFailure, EarlyFailures) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  write_file(temp / "a.ts", "source bytes");
  write_file(temp / "notes.txt", "text");
  write_file(temp / "file", "a file where the folder should be");
  // Every probe fails with a stderr line, and every ffmpeg run exits 1.
  tools.script("ffprobe", "stderr cannot read it\nexit 1\n");
  tools.script("ffmpeg", "exit 1\n");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});

  // A probe failing while the batch is weighed: rejected, no event at all.
  auto reply = ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / "out", "avi")}});
  // The probe's stderr is quoted with its trailing newline.
  EXPECT_EQ(reply["err"], "ffprobe failed: cannot read it\n");
  EXPECT_TRUE(ipc.events().empty());

  // The format is tested after the sources, before any probe.
  reply = ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / "out", "mkv")}});
  // Unlike the probe failure, this rejection also sends a finish event with the error.
  EXPECT_EQ(reply["err"], "Unsupported output format");
  ASSERT_EQ(ipc.events_named("convert:finish").size(), 1u);
  EXPECT_EQ(ipc.events_named("convert:finish")[0]["payload"]["error"], "Unsupported output format");
  // With the probe scripted to fail, this ok reply shows that neither the text file nor the
  // missing path was probed. The format " mp4", with its leading space, is accepted, and the
  // folder is still created.
  reply =
      ipc.request("convert_and_move",
                  Json{{"config", convert_config({temp / "notes.txt", temp / "missing.ts"}, temp / "out2", " mp4")}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(ipc.events_named("convert:progress").back()["payload"],
            (Json{{"done", true}, {"job_id", reply["ok"]}, {"percentage", 100.0}}));
  EXPECT_EQ(ipc.events_named("convert:finish").back()["payload"]["ok"], true);
  EXPECT_TRUE(fs::is_directory(temp / "out2"));

  // A regular file as the destination, or as one of its parents, fails with the OS error text.
  reply = ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / "file", "mp4")}});
  EXPECT_EQ(reply["err"], "Not a directory (os error 20)");
  reply =
      ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / "file" / "sub", "mp4")}});
  EXPECT_EQ(reply["err"], "Not a directory (os error 20)");
  EXPECT_EQ(ipc.events_named("convert:finish").back()["payload"]["error"], "Not a directory (os error 20)");
  EXPECT_EQ(ipc.finish(), 0);
}

// One client runs three jobs; job ids end in a count that starts at 1 and grows with each job.
TEST(ConvertCommand, ConfigFormsAndJobNumbers) {
  TempDir temp;
  make_video(temp / "clip.mp4", "libx264", "aac", "mp4");
  IpcClient ipc;
  Json object = convert_config({temp / "clip.mp4"}, temp / "one", "MP4");
  // An unknown key is ignored.
  object["unknown"] = 5;
  auto reply = ipc.request("convert_and_move", Json{{"config", object}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_TRUE(reply["ok"].get<std::string>().ends_with("-1")) << reply;
  // Format MP4 gives the extension MP4.
  EXPECT_EQ(folder_names(temp / "one"), (std::vector<std::string>{"clip.MP4"}));

  // Positional form: pattern, format, sources, destination, remove_originals, in the same order as
  // the named keys.
  const Json array = Json::array(
      {"{original_name}", "mov", Json::array({(temp / "clip.mp4").string()}), (temp / "two").string(), false});
  reply = ipc.request("convert_and_move", Json{{"config", array}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_TRUE(reply["ok"].get<std::string>().ends_with("-2")) << reply;
  EXPECT_EQ(stream_codecs(temp / "two" / "clip.mov"), (std::vector<std::string>{"video:h264", "audio:aac"}));

  Json with_null = convert_config({temp / "clip.mp4"}, temp / "three", "mp4");
  with_null["remove_originals"] = nullptr;
  // A null where a boolean is required rejects the whole config before anything is created.
  reply = ipc.request("convert_and_move", Json{{"config", with_null}});
  EXPECT_EQ(reply["err"],
            "invalid args `config` for command `convert_and_move`: invalid type: null, expected a boolean");
  EXPECT_FALSE(fs::exists(temp / "three"));
  EXPECT_EQ(ipc.finish(), 0);
}

// The real ffmpeg with a fake ffprobe reporting duration 0: the encode must still run in both
// formats.
TEST(ConvertJob, ADurationOfZeroStillEncodes) {
  TempDir temp;
  FakeTools tools(temp / "tools");
  // The real ffmpeg; an ffprobe that reads no duration.
  fs::remove(tools.dir() / "ffmpeg");
  // Replaces the fake ffmpeg with a link to the real one.
  fs::create_symlink(bin_dir() / "ffmpeg", tools.dir() / "ffmpeg");
  tools.script("ffprobe", probe_json("mpeg2video", "mp2", "0"));
  make_video(temp / "a.ts", "mpeg2video", "mp2", "mpegts");
  IpcClient ipc(IpcOptions{.tools_dir = tools.dir(), .environment = {}});
  for (const char* format : {"mp4", "avi"}) {
    auto reply =
        ipc.request("convert_and_move", Json{{"config", convert_config({temp / "a.ts"}, temp / format, format)}});
    ASSERT_TRUE(reply.contains("ok")) << format << " " << reply.dump();
  }
  EXPECT_EQ(stream_codecs(temp / "mp4" / "a.mp4"), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_EQ(stream_codecs(temp / "avi" / "a.avi"), (std::vector<std::string>{"video:mpeg4", "audio:mp3"}));
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
