// The dispatcher as the front end meets it: through a real torvel-ipc.
#include <gtest/gtest.h>

#include "ipc_client.h"

namespace torvel::testing {
namespace {

// Each name is one edit away from a real command (case, a trailing space, a missing letter), or a
// plugin-style or empty name; the reply must echo it byte for byte, so no name is trimmed, folded
// or matched loosely.
TEST(Dispatcher, UnknownNamesAreRejectedWithTheNameAsSent) {
  IpcClient ipc;
  const char* names[] = {"Get_videos_stats", "get_videos_stats ", "cut_moment",
                         "CANCEL_CONVERT",   "plugin:store|load", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto reply = ipc.request(name, Json::object());
    EXPECT_EQ(reply["err"], std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, ArgumentErrors) {
  IpcClient ipc;
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  // Every message has the form "invalid args `key` for command `cmd`: detail". The job_id case
  // shows that the snake_case key does not stand in for jobId. The four-element array shows that
  // config can be given by position and then needs all five fields.
  const Case cases[] = {
      {"prepare_preview", Json::object(),
       "invalid args `inputPath` for command `prepare_preview`: command prepare_preview missing required key "
       "inputPath"},
      {"cancel_convert", Json{{"jobId", 5}},
       "invalid args `jobId` for command `cancel_convert`: invalid type: integer `5`, expected a string"},
      {"cancel_cut_moments", Json{{"job_id", "x"}},
       "invalid args `jobId` for command `cancel_cut_moments`: command cancel_cut_moments missing required key jobId"},
      {"convert_and_move", Json{{"config", Json::array({"a", "mp4", Json::array(), "/d"})}},
       "invalid args `config` for command `convert_and_move`: invalid length 4, expected struct ConvertConfig with 5 "
       "elements"},
      {"convert_and_move",
       Json{{"config", Json{{"filename_pattern", "a"},
                            {"format", "mp4"},
                            {"source_videos", Json::array()},
                            {"destination_folder", "/d"}}}},
       "invalid args `config` for command `convert_and_move`: missing field `remove_originals`"},
      {"cut_moments", Json{{"config", "x"}},
       "invalid args `config` for command `cut_moments`: invalid type: string \"x\", expected struct "
       "CutMomentsConfig"},
      {"get_videos_stats", Json{{"videos", "/a.mp4"}},
       "invalid args `videos` for command `get_videos_stats`: invalid type: string \"/a.mp4\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(ipc.request(c.cmd, c.args)["err"], c.error);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, ABytesPayloadIsRejectedForEveryCommand) {
  IpcClient ipc;
  const std::pair<const char*, const char*> commands[] = {
      {"get_videos_stats", "videos"}, {"cancel_convert", "jobId"}, {"prepare_preview", "inputPath"},
      {"convert_and_move", "config"}, {"cut_moments", "config"},   {"cancel_cut_moments", "jobId"}};
  for (auto [cmd, key] : commands) {
    SCOPED_TRACE(cmd);
    // "AAEC" goes out as a bytes payload instead of a JSON object; each command refuses it with
    // the same sentence, naming its own key.
    auto reply = ipc.wait_reply(ipc.call_bytes(cmd, "AAEC"));
    EXPECT_EQ(reply["err"], std::string("invalid args `") + key + "` for command `" + cmd + "`: command " + cmd +
                                " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, CancelCommandsAnswerNullForAnyIdRightAfterStart) {
  IpcClient ipc;
  // The client numbers requests from 1, hence ids 1 and 2. With no job running, a cancel answers
  // ok null even for an empty id.
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "convert-1-1"}}), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(ipc.request("cancel_cut_moments", Json{{"jobId", ""}}), (Json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, ManyCallsOpenAtOnceAreEachAnsweredOnceAndTheHostWaitsForThem) {
  IpcClient ipc;
  std::vector<int> ids;
  // All 50 calls are sent before any reply is read: odd i asks get_videos_stats for an empty list,
  // even i cancels a job with id i.
  for (int i = 0; i < 50; ++i) {
    ids.push_back(ipc.call(i % 2 ? "get_videos_stats" : "cancel_convert",
                           i % 2 ? Json{{"videos", Json::array()}} : Json{{"jobId", std::to_string(i)}}));
  }
  // The replies are counted only after finish, so the host must write every pending answer before
  // it exits; each id must then appear exactly once.
  EXPECT_EQ(ipc.finish(), 0);
  std::map<int, int> answers;
  for (const auto& line : ipc.lines()) answers[line["id"].get<int>()]++;
  for (int id : ids) EXPECT_EQ(answers[id], 1) << id;
}

// nested(3) gives "[[[1]]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Lines nested far deeper than any caller needs are refused with a clear
// error; the host answers the next call as if nothing happened.
TEST(Dispatcher, DeeplyNestedLinesAreRefusedAndTheHostRunsOn) {
  IpcClient ipc;
  const std::string refused = "malformed request line: JSON nested deeper than 256 levels";
  // The three oversized lines nest inside the id (75000 arrays), inside args (150000 arrays) and
  // through 100000 objects. So the limit holds wherever the nesting sits and for objects as well
  // as arrays.
  ipc.send_raw(R"({"id":)" + nested(75000) + R"(,"cmd":"cancel_convert","args":{"jobId":"1"}})");
  ipc.send_raw(R"({"id":7,"cmd":"cancel_convert","args":{"jobId":"1","x":)" + nested(150000) + "}}");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  ipc.send_raw(R"({"id":8,"cmd":"cancel_convert","args":{"jobId":"1","x":)" + objects + "1}}");
  // Within the limit: answered normally.
  ipc.send_raw(R"({"id":9,"cmd":"cancel_convert","args":{"jobId":"1","x":)" + nested(250) + "}}");
  // Id 9 sits at 250 arrays inside the outer and args objects, 252 levels in all, under the 256
  // limit.
  EXPECT_EQ(ipc.wait_reply(9), (Json{{"id", 9}, {"ok", nullptr}}));
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "2"}})["ok"], nullptr);
  std::vector<std::string> errors;
  for (const auto& line : ipc.lines()) {
    if (line.contains("err")) errors.push_back(line["err"].get<std::string>());
  }
  // Only the three oversized lines fail, each with the same text; neither id 9 nor the request
  // after them adds an error.
  EXPECT_EQ(errors, (std::vector<std::string>(3, refused)));
  EXPECT_EQ(ipc.finish(), 0);
}

// An id is answered exactly as it was written, also where a 64-bit number
// or a float would change it.
TEST(Dispatcher, IdsComeBackExactlyAsSent) {
  IpcClient ipc;
  // These are ids past the unsigned 64-bit maximum, a very long integer, one below the signed
  // 64-bit minimum, floats whose text a double would rewrite, a string, and the unsigned 64-bit
  // maximum itself.
  const char* ids[] = {
      "18446744073709551616", "123456789012345678901234567890", "-9223372036854775809", "1.50", "1e2", "\"a\"",
      "18446744073709551615"};
  for (const char* id : ids) ipc.send_raw(std::string(R"({"id":)") + id + R"(,"cmd":"nope"})");
  ipc.send_raw(R"({"id":12345678901234567890123,"id":3,"cmd":"nope"})");
  // 1.0E+400 overflows a double, and the whole line is refused with id null rather than keeping
  // the earlier id 3.
  ipc.send_raw(R"({"id":3,"id":1.0E+400,"cmd":"nope"})");
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "2"}})["ok"], nullptr);
  const auto lines = ipc.raw_lines();
  // Seven id lines, two duplicate-key lines, then the cancel_convert reply: at least nine lines
  // come before it.
  ASSERT_GE(lines.size(), std::size(ids) + 2);
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    // For the string id and the last id the expected reply puts err before id; the other ids come
    // first, in their text as sent.
    const std::string expected = ids[i][0] == '"' || i + 1 == std::size(ids)
                                     ? R"({"err":"Command nope not found","id":)" + std::string(ids[i]) + "}"
                                     : R"({"id":)" + std::string(ids[i]) + R"(,"err":"Command nope not found"})";
    EXPECT_EQ(lines[i], expected);
  }
  // A repeated key: the last one counts, as for every other member.
  EXPECT_EQ(lines[std::size(ids)], R"({"err":"Command nope not found","id":3})");
  EXPECT_EQ(lines[std::size(ids) + 1], R"({"err":"malformed request line: malformed JSON","id":null})");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
