/*
 * Tests IpcBridge, which takes a JSON message from a page, checks the caller against the packaged
 * permissions, and answers through a callback with a value or an error text. The fixture builds a
 * real App, settings store, deep-link handler and event listeners in a temporary folder, and it
 * points PlatformServices at them so that commands run their real code. Events the app emits and
 * focus requests are recorded for the tests to inspect. Back-end command names go to the
 * dispatcher, while names of the form plugin:area|command pass the access check first.
 */
#include "platform/core/ipc_bridge.h"

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "packaged_context.h"
#include "platform/core/app.h"
#include "temp_dir.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

class BridgeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ and events_ exist before app_, whose event
  // callback appends to events_ and whose folder is dir_.
  BridgeTest()
      : app_([this](const std::string& name, const Json& payload) { events_.emplace_back(name, payload); },
             dir_.path()),
        context_(build_packaged_context()),
        store_(dir_ / "config"),
        deep_links_({"torvel"}) {
    // With the dispatcher installed, names such as get_videos_stats reach the back end.
    app_.install_command_dispatcher(dispatch_command);
    services_.app = &app_;
    services_.context = &context_;
    services_.store = &store_;
    services_.deep_links = &deep_links_;
    services_.listeners = &listeners_;
    // Counts focus requests so a test can see that set_focus reached the window side.
    services_.focus_main_window = [this] { ++focus_calls_; };
  }

  Reply call(const Json& message, bool own_page = true) { return call_text(message.dump(), own_page); }

  // A new bridge is made for each call, so only the shared services carry state from one call to
  // the next. own_page set to false makes the caller a page that is not the program's own.
  Reply call_text(const std::string& message, bool own_page = true) {
    std::optional<Reply> answer;
    int answers = 0;
    IpcBridge bridge(services_, context_.permissions);
    // The callback must run exactly once and before handle_message returns, because the answer is
    // read right after and the bridge is then destroyed.
    bridge.handle_message(message, CallerContext{"main", own_page}, [&](Reply reply) {
      ++answers;
      answer = std::move(reply);
    });
    EXPECT_EQ(answers, 1);
    // With no reply, the call yields a no answer error, so the test's comparisons fail instead of
    // reading an empty optional.
    return answer.value_or(Reply(std::unexpected(std::string("no answer"))));
  }

  testing::TempDir dir_;
  std::vector<std::pair<std::string, Json>> events_;
  App app_;
  PackagedContext context_;
  SettingsStore store_;
  DeepLinkHandler deep_links_;
  EventListeners listeners_;
  // Holds plain pointers to the members above, which live exactly as long as the fixture.
  PlatformServices services_;
  int focus_calls_ = 0;
};

// Names must match exactly: a trailing space or a bare plugin prefix is not found. A message that
// is not an object is malformed.
TEST_F(BridgeTest, BackEndCommandsGoToTheDispatcherAndUnknownNamesAreNotFound) {
  EXPECT_EQ(call({{"cmd", "get_videos_stats"}, {"args", Json::object()}}),
            Reply(Json{{"files_count", 0}, {"total_bytes", 0}}));
  EXPECT_EQ(call({{"cmd", "get_videos_stats "}, {"args", Json::object()}}),
            Reply(std::unexpected(std::string("Command get_videos_stats  not found"))));
  EXPECT_EQ(call({{"cmd", "plugin:store"}, {"args", Json::object()}}),
            Reply(std::unexpected(std::string("Command plugin:store not found"))));
  EXPECT_EQ(call(Json::array({1})), Reply(std::unexpected(std::string("malformed IPC message"))));
}

TEST_F(BridgeTest, PlatformCommandsPassTheAccessCheck) {
  // set_title and a store command with an extra |x part are refused by the permissions; set_focus
  // is allowed and calls focus_main_window once.
  EXPECT_EQ(call({{"cmd", "plugin:window|set_title"}, {"args", {{"value", "x"}}}}),
            Reply(std::unexpected(std::string("Command plugin:window|set_title not allowed by ACL"))));
  EXPECT_EQ(call({{"cmd", "plugin:store|load|x"}, {"args", {{"path", "a.json"}}}}),
            Reply(std::unexpected(std::string("Command plugin:store|load|x not allowed by ACL"))));
  EXPECT_EQ(call({{"cmd", "plugin:window|set_focus"}, {"args", Json::object()}}), Reply(Json(nullptr)));
  EXPECT_EQ(focus_calls_, 1);
  // A message with no args key is still served.
  EXPECT_EQ(call({{"cmd", "plugin:app|version"}}), Reply(Json("1.4.1")));
}

// A caller that is not the program's own page is refused every command, back-end ones included.
TEST_F(BridgeTest, PagesThatAreNotOursCallNothing) {
  EXPECT_EQ(call({{"cmd", "plugin:app|version"}}, false),
            Reply(std::unexpected(std::string("Command plugin:app|version not allowed by ACL"))));
  EXPECT_EQ(call({{"cmd", "get_videos_stats"}, {"args", Json::object()}}, false),
            Reply(std::unexpected(std::string("Command get_videos_stats not allowed by ACL"))));
}

TEST_F(BridgeTest, StoreCommandsThroughTheBridge) {
  // load answers with a numeric resource id that later store commands pass as rid.
  auto rid = call({{"cmd", "plugin:store|load"}, {"args", {{"path", "config.json"}}}});
  ASSERT_TRUE(rid && rid->is_number());
  EXPECT_EQ(call({{"cmd", "plugin:store|set"}, {"args", {{"rid", *rid}, {"key", "k"}, {"value", nullptr}}}}),
            Reply(Json(nullptr)));
  // get answers with a pair of the value and whether the key exists, so a stored null, [null,
  // true], differs from an absent key, [null, false].
  EXPECT_EQ(call({{"cmd", "plugin:store|get"}, {"args", {{"rid", *rid}, {"key", "k"}}}}),
            Reply(Json::array({nullptr, true})));
  EXPECT_EQ(call({{"cmd", "plugin:store|get"}, {"args", {{"rid", *rid}, {"key", "other"}}}}),
            Reply(Json::array({nullptr, false})));
  EXPECT_EQ(call({{"cmd", "plugin:store|keys"}, {"args", {{"rid", *rid}}}}), Reply(Json::array({"k"})));
  // Leaving out value is refused rather than read as null; the error names both the argument and
  // the command.
  auto missing = call({{"cmd", "plugin:store|set"}, {"args", {{"rid", *rid}, {"key", "k"}}}});
  EXPECT_EQ(missing, Reply(std::unexpected(std::string(
                         "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing "
                         "required key value"))));
}

// A start-up failure reaches standard error in the words the window shows;
// a store file is named by its path.
TEST_F(BridgeTest, StartUpFailuresGoToStandardErrorInTheWordsTheWindowShows) {
  // The store file is named by its normalized full path inside the config folder.
  const std::string in_folder = (dir_ / "config" / "config.json").lexically_normal().string();
  struct Case {
    Json args;
    Reply answer;
  };
  const Case cases[] = {
      {{{"message", "no keyring answers"}}, Reply(Json("no keyring answers"))},
      {{{"message", "\"analytics\" holds no device id"}, {"file", "config.json"}},
       Reply(Json("store file " + in_folder + ": \"analytics\" holds no device id"))},
      {{{"message", "x"}, {"file", "../elsewhere.json"}},
       Reply(std::unexpected(
           std::string("invalid store path `../elsewhere.json`: must be a name inside the config folder")))},
      {{{"file", "config.json"}},
       Reply(std::unexpected(std::string("invalid args `message` for command `plugin:startup|report_failure`: "
                                         "command plugin:startup|report_failure missing required key message")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ::testing::internal::CaptureStderr();
    const Reply reply = call({{"cmd", "plugin:startup|report_failure"}, {"args", c.args}});
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, c.answer);
    // Only a successful reply is written to standard error, after error: and ending in a newline;
    // a refused call writes nothing.
    EXPECT_EQ(written, reply ? "error: " + reply->get<std::string>() + "\n" : "");
  }
}

TEST_F(BridgeTest, ListenAndUnlistenKeepThePageSubscriptions) {
  // The handler number is the page's own callback and is kept as given; the reply is the id that
  // unlisten takes.
  auto id = call({{"cmd", "plugin:event|listen"}, {"args", {{"event", "convert:progress"}, {"handler", 7}}}});
  ASSERT_TRUE(id && id->is_number());
  ASSERT_EQ(listeners_.listeners_of("convert:progress").size(), 1u);
  EXPECT_EQ(listeners_.listeners_of("convert:progress")[0].handler, 7u);
  EXPECT_EQ(call({{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "convert:progress"}, {"eventId", *id}}}}),
            Reply(Json(nullptr)));
  EXPECT_TRUE(listeners_.listeners_of("convert:progress").empty());
  // An event name holding a space and ! is refused.
  EXPECT_FALSE(call({{"cmd", "plugin:event|listen"}, {"args", {{"event", "bad name!"}, {"handler", 1}}}}));
}

TEST_F(BridgeTest, DeepLinkOfTheCommandLineBecomesTheCurrentLinkAndIsBroadcast) {
  // With no link on any command line yet, there is no current link.
  EXPECT_EQ(call({{"cmd", "plugin:deep-link|get_current"}}), Reply(Json(nullptr)));
  deep_links_.handle_command_line(app_, {"/bin/torvel", "TORVEL://auth?code=abc"});
  // A later command line without a link keeps the current link and emits nothing, so exactly one
  // event is expected.
  deep_links_.handle_command_line(app_, {"/bin/torvel"});
  EXPECT_EQ(call({{"cmd", "plugin:deep-link|get_current"}}), Reply(Json::array({"torvel://auth?code=abc"})));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "deep-link://new-url");
  EXPECT_EQ(events_[0].second, Json::array({"torvel://auth?code=abc"}));
}

TEST_F(BridgeTest, DeeplyNestedMessagesAreRefused) {
  // The limit is 256 levels of nesting; 200000 brackets pass it long before the message ends.
  const std::string refused = "malformed IPC message: JSON nested deeper than 256 levels";
  const std::string deep(200000, '[');
  EXPECT_EQ(call_text(R"({"cmd":"get_videos_stats","args":{"x":)" + deep + std::string(200000, ']') + "}}"),
            Reply(std::unexpected(refused)));
  // The message is cut off and never closed, yet the reply is the depth error, not a parse error.
  EXPECT_EQ(call_text(R"({"cmd":"plugin:store|set","args":{"rid":1,"key":"k","value":)" + deep),
            Reply(std::unexpected(refused)));
  // 250 levels stay under the limit, and the command is answered as usual.
  EXPECT_EQ(
      call_text(R"({"cmd":"get_videos_stats","args":{"x":)" + std::string(250, '[') + std::string(250, ']') + "}}"),
      Reply(Json{{"files_count", 0}, {"total_bytes", 0}}));
}

// Every malformed argument of a platform command is answered with the
// argument-error text; nothing the page sends ends the program.
TEST_F(BridgeTest, MalformedPlatformArgumentsAreAnsweredWithTheArgumentError) {
  std::filesystem::create_directories(dir_ / "config");
  auto rid = call({{"cmd", "plugin:store|load"}, {"args", {{"path", "config.json"}}}});
  ASSERT_TRUE(rid && rid->is_number());
  // Adding 2^32 gives a rid that matches the loaded store in its low 32 bits, so truncating it
  // would name that store.
  const std::uint64_t beyond = 4294967296ull + rid->get<std::uint64_t>();
  struct Case {
    Json message;
    std::string error;
  };
  const std::string dialog = "invalid args `options` for command `plugin:dialog|open`: ";
  const std::string exit = "invalid args `code` for command `plugin:process|exit`: ";
  // Each expected text names the argument and the command, then quotes the value found against the
  // type wanted, such as i32, u32, a sequence or a struct.
  const Case cases[] = {
      {{{"cmd", "plugin:dialog|open"},
        {"args", {{"options", {{"filters", {{{"name", 5}, {"extensions", {"mp4"}}}}}}}}}},
       dialog + "invalid type: integer `5`, expected a string"},
      {{{"cmd", "plugin:dialog|open"},
        {"args", {{"options", {{"filters", {{{"name", "V"}, {"extensions", "mp4"}}}}}}}}},
       dialog + "invalid type: string \"mp4\", expected a sequence"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"filters", {{{"extensions", {1}}}}}}}}}},
       dialog + "invalid type: integer `1`, expected a string"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"filters", {"a"}}}}}}},
       dialog + "invalid type: string \"a\", expected struct DialogFilter"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"title", true}}}}}},
       dialog + "invalid type: boolean `true`, expected a string"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"multiple", "yes"}}}}}},
       dialog + "invalid type: string \"yes\", expected a boolean"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"defaultPath", {1}}}}}}},
       dialog + "invalid type: sequence, expected a string"},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", 3}}}},
       dialog + "invalid type: integer `3`, expected struct OpenDialogOptions"},
      {{{"cmd", "plugin:process|exit"}, {"args", {{"code", "1"}}}}, exit + "invalid type: string \"1\", expected i32"},
      {{{"cmd", "plugin:process|exit"}, {"args", {{"code", 1.5}}}},
       exit + "invalid type: floating point `1.5`, expected i32"},
      {{{"cmd", "plugin:process|exit"}, {"args", {{"code", 4294967296}}}},
       exit + "invalid value: integer `4294967296`, expected i32"},
      {{{"cmd", "plugin:store|load"}, {"args", {{"path", "."}}}}, ""},
      {{{"cmd", "plugin:store|get"}, {"args", {{"rid", *rid}, {"key", {1}}}}},
       "invalid args `key` for command `plugin:store|get`: invalid type: sequence, expected a string"},
      {{{"cmd", "plugin:store|get"}, {"args", {{"rid", -1}, {"key", "k"}}}},
       "invalid args `rid` for command `plugin:store|get`: invalid value: integer `-1`, expected u32"},
      // Beyond 32 bits: refused, never cut down to the store or callback it would name.
      {{{"cmd", "plugin:store|set"}, {"args", {{"rid", beyond}, {"key", "k"}, {"value", "x"}}}},
       "invalid args `rid` for command `plugin:store|set`: invalid value: integer `" + std::to_string(beyond) +
           "`, expected u32"},
      {{{"cmd", "plugin:event|listen"}, {"args", {{"event", "convert:progress"}, {"handler", 4294967297ull}}}},
       "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `4294967297`, expected u32"},
      {{{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "convert:progress"}, {"eventId", 4294967297ull}}}},
       "invalid args `eventId` for command `plugin:event|unlisten`: invalid value: integer `4294967297`, expected "
       "u32"},
      {{{"cmd", "plugin:event|emit"}, {"args", Json::array({"x"})}},
       "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    const Reply reply = call(c.message);
    ASSERT_FALSE(reply);
    // For a load of the path . only the words not a regular file are checked inside the error
    // text.
    if (c.error.empty()) {
      EXPECT_NE(reply.error().find("not a regular file"), std::string::npos) << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace torvel
