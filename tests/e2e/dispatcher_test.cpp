// The dispatcher as the front end meets it: through a real torvel-ipc.
#include <gtest/gtest.h>

#include "ipc_client.h"

namespace torvel::testing {
namespace {

TEST(Dispatcher, UnknownNamesAreRejectedWithTheNameAsSent) {
  IpcClient ipc;
  const char* names[] = {"Get_videos_stats", "get_videos_stats ", "cut_moment", "CANCEL_CONVERT", "plugin:store|load", ""};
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
  const Case cases[] = {
      {"prepare_preview", Json::object(),
       "invalid args `inputPath` for command `prepare_preview`: command prepare_preview missing required key inputPath"},
      {"cancel_convert", Json{{"jobId", 5}},
       "invalid args `jobId` for command `cancel_convert`: invalid type: integer `5`, expected a string"},
      {"cancel_cut_moments", Json{{"job_id", "x"}},
       "invalid args `jobId` for command `cancel_cut_moments`: command cancel_cut_moments missing required key jobId"},
      {"convert_and_move", Json{{"config", Json::array({"a", "mp4", Json::array(), "/d"})}},
       "invalid args `config` for command `convert_and_move`: invalid length 4, expected struct ConvertConfig with 5 "
       "elements"},
      {"convert_and_move",
       Json{{"config", Json{{"filename_pattern", "a"}, {"format", "mp4"}, {"source_videos", Json::array()},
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
    auto reply = ipc.wait_reply(ipc.call_bytes(cmd, "AAEC"));
    EXPECT_EQ(reply["err"], std::string("invalid args `") + key + "` for command `" + cmd + "`: command " + cmd +
                                " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, CancelCommandsAnswerNullForAnyIdRightAfterStart) {
  IpcClient ipc;
  EXPECT_EQ(ipc.request("cancel_convert", Json{{"jobId", "convert-1-1"}}), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(ipc.request("cancel_cut_moments", Json{{"jobId", ""}}), (Json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Dispatcher, ManyCallsOpenAtOnceAreEachAnsweredOnceAndTheHostWaitsForThem) {
  IpcClient ipc;
  std::vector<int> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(ipc.call(i % 2 ? "get_videos_stats" : "cancel_convert",
                           i % 2 ? Json{{"videos", Json::array()}} : Json{{"jobId", std::to_string(i)}}));
  }
  EXPECT_EQ(ipc.finish(), 0);
  std::map<int, int> answers;
  for (const auto& line : ipc.lines()) answers[line["id"].get<int>()]++;
  for (int id : ids) EXPECT_EQ(answers[id], 1) << id;
}

}  // namespace
}  // namespace torvel::testing
