// The updater's commands through the bridge: the access check, the
// arguments, and the progress messages reaching the page's callback before
// the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>

#include "lib/dispatcher.h"
#include "packaged_context.h"
#include "platform/core/app.h"
#include "platform/core/ipc_bridge.h"
#include "platform/core/update_service.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

class UpdaterCommands : public ::testing::Test {
 protected:
  // The App gets a sink that drops every message. dir_ is declared first, so it exists before
  // executable_ and store_ use it, because members are built in declaration order.
  UpdaterCommands()
      : app_([](const std::string&, const Json&) {}, dir_.path()),
        context_(build_packaged_context()),
        store_(dir_ / "config"),
        deep_links_({"torvel"}) {
    // The install is checked by comparing executable_ with the artifact, so a runnable helper is
    // copied there with mode 0755 before any test runs.
    std::filesystem::copy_file(TORVEL_HELPER_ONE, executable_);
    ::chmod(executable_.c_str(), 0755);
    services_.app = &app_;
    services_.context = &context_;
    services_.store = &store_;
    services_.deep_links = &deep_links_;
    services_.listeners = &listeners_;
    // Page callback messages are appended under mutex_ because they may arrive on a thread other
    // than the test's.
    services_.send_to_callback = [this](std::uint32_t callback, const Json& message) {
      std::lock_guard lock(mutex_);
      delivered_.push_back(Json{{"callback", callback}, {"message", message}});
    };
  }

  // Builds a new updater from the settings and points services_ at it. Tests call this before
  // call() so the bridge has an updater to use. Its log lines collect in log_.
  void use(UpdateSettings settings) {
    updater_ = std::make_unique<UpdateService>(std::move(settings), [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    services_.updater = updater_.get();
  }

  // The answer, whenever and from whichever thread it comes.
  Reply call(const Json& message) {
    // The promise is held by shared_ptr, so the reply callback still has a live promise if it runs
    // after the wait below has given up.
    auto answered = std::make_shared<std::promise<Reply>>();
    IpcBridge bridge(services_, context_.permissions);
    // The caller is the main window on its own page. The window-permission tests show this is the
    // only kind of caller the access check admits.
    bridge.handle_message(message.dump(), CallerContext{"main", true}, [this, answered](Reply reply) {
      {
        std::lock_guard lock(mutex_);
        // The answer goes into the same list as the progress messages, so delivered_ records their
        // order. An error reply is stored as its text.
        delivered_.push_back(Json{{"answer", reply ? *reply : Json(reply.error())}});
      }
      answered->set_value(std::move(reply));
    });
    auto future = answered->get_future();
    // A reply that takes more than 60 seconds becomes the error "no answer" instead of blocking
    // the test.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return std::unexpected(std::string("no answer"));
    }
    return future.get();
  }

  testing::TempDir dir_;
  std::filesystem::path executable_ = dir_ / "torvel";
  App app_;
  PackagedContext context_;
  SettingsStore store_;
  DeepLinkHandler deep_links_;
  EventListeners listeners_;
  PlatformServices services_;
  std::unique_ptr<UpdateService> updater_;
  std::mutex mutex_;
  std::vector<Json> delivered_;
  std::vector<std::string> log_;
};

TEST_F(UpdaterCommands, ASourceBuildChecksWithoutARequestAndAnswersNull) {
  UpdateSettings settings = update_settings_from(context_, executable_);
  // With the endpoint empty, check sends no request. It logs exactly one line naming the
  // executable and answers null.
  settings.endpoint.clear();  // as in a source build
  use(settings);
  EXPECT_EQ(call({{"cmd", "plugin:updater|check"}, {"args", Json::object()}}), Reply(Json(nullptr)));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "updater: " + executable_.string() + " is not updated by the program (no update endpoint is configured)");
}

TEST_F(UpdaterCommands, ArgumentsAndUnknownCommands) {
  use(update_settings_from(context_, executable_));
  // With onEvent missing, the argument check names the key. rid 5 with onEvent present passes that
  // check but matches no update from a check. download is not a known command at all.
  EXPECT_EQ(call({{"cmd", "plugin:updater|download_and_install"}, {"args", {{"rid", 1}}}}),
            Reply(std::unexpected(
                std::string("invalid args `onEvent` for command `plugin:updater|download_and_install`: command "
                            "plugin:updater|download_and_install missing required key onEvent"))));
  EXPECT_EQ(call({{"cmd", "plugin:updater|download_and_install"}, {"args", {{"rid", 5}, {"onEvent", 3}}}}),
            Reply(std::unexpected(std::string("update 5 is unknown or already used"))));
  EXPECT_EQ(call({{"cmd", "plugin:updater|download"}, {"args", {{"rid", 5}, {"onEvent", 3}}}}),
            Reply(std::unexpected(std::string("Command plugin:updater|download not found"))));
}

TEST_F(UpdaterCommands, ProgressReachesTheCallbackBeforeTheAnswer) {
  testing::HttpsStub stub;
  const auto signer = testing::SigningKey::generate();
  const std::string artifact = testing::read_file(TORVEL_HELPER_TWO);
  // The signature covers the helper's bytes with a trusted comment for version 1.5.0, the version
  // latest.json announces below.
  const std::string signature = testing::base64(signer.sign(artifact, "version:1.5.0"));
  stub.route("/latest.json",
             {.body = Json{{"version", "1.5.0"},
                           {"platforms", {{"linux-x86_64", {{"url", stub.url("/torvel")}, {"signature", signature}}}}}}
                          .dump()});
  stub.route("/torvel", {.body = artifact});
  UpdateSettings settings = update_settings_from(context_, executable_);
  settings.endpoint = stub.url("/latest.json");
  settings.public_key = signer.setting();
  // The stub answers over HTTPS, so the updater is given the test CA to trust.
  settings.ca_file = testing::test_certificates().ca.string();
  use(settings);

  // check answers with the offered version, the running version and a rid, and
  // download_and_install takes that rid next.
  auto found = call({{"cmd", "plugin:updater|check"}, {"args", Json::object()}});
  ASSERT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());
  EXPECT_EQ((*found)["version"], "1.5.0");
  EXPECT_EQ((*found)["currentVersion"], "1.4.1");
  // Drops the check's answer so that delivered_ holds only what the install sends.
  delivered_.clear();
  EXPECT_EQ(
      call({{"cmd", "plugin:updater|download_and_install"}, {"args", {{"rid", (*found)["rid"]}, {"onEvent", 9}}}}),
      Reply(Json(nullptr)));
  // Started must come first and carry the artifact's full length. Finished must come just before
  // the null answer. At least four entries means at least one more message lies between them.
  ASSERT_GE(delivered_.size(), 4u);
  EXPECT_EQ(delivered_.front(),
            (Json{{"callback", 9}, {"message", {{"contentLength", artifact.size()}, {"event", "Started"}}}}));
  EXPECT_EQ(delivered_[delivered_.size() - 2], (Json{{"callback", 9}, {"message", {{"event", "Finished"}}}}));
  EXPECT_EQ(delivered_.back(), (Json{{"answer", nullptr}}));
  // After the install, executable_ holds exactly the downloaded artifact.
  EXPECT_TRUE(testing::read_file(executable_) == artifact);
}

}  // namespace
}  // namespace torvel
