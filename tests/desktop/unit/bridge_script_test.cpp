// The bridge script as the page runs it, in a bare JavaScript context: the
// build settings arrive intact and cannot be changed by the page.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "platform/core/embedded_assets.h"
#include "platform/core/ipc_bridge.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

std::string bridge_template() {
  auto file = embedded_raw_file(embedded_host_files(), "ipc_bridge.js");
  return file ? std::string(*file) : std::string();
}

constexpr const char* quiet_channel = "{postMessage() { return Promise.resolve(); }}";

// Runs `script` in a context that looks like the app's page, with `channel`
// as the program's message handler, then `probe`; the probe's value as JSON
// text. Promise callbacks have run by the time the probe runs.
std::string run_in_page(const std::string& script, const std::string& probe,
                        const std::string& channel = quiet_channel) {
  JSCContext* context = jsc_context_new();
  auto evaluate = [&](const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context); exception != nullptr) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context);
    }
    return value;
  };
  g_object_unref(evaluate("var window = globalThis; window.webkit = {messageHandlers: {torvel: " + channel + "}};"));
  g_object_unref(evaluate(script));
  JSCValue* value = evaluate("JSON.stringify(" + probe + ")");
  gchar* text = jsc_value_to_string(value);
  std::string out = text;
  g_free(text);
  g_object_unref(value);
  g_object_unref(context);
  return out;
}

TEST(BridgeScript, BuildSettingsReachThePageIntactAndFrozen) {
  const FrontendBuildSettings settings{
      .analytics_api_key = "",
      .auth_api_base_url = "http://127.0.0.1:47812",
      // Quotes, backslashes, line ends and line separators must not end the
      // literal early or change the value.
      .auth_client_id = "a\"b'c\\d\n</script>\xe2\x80\xa8z",
      .website_base_url = "https://torvel.example",
  };
  const Json expected = page_build_settings(settings);
  EXPECT_EQ(expected, (Json{{"analyticsApiKey", ""},
                            {"authApiBaseUrl", "http://127.0.0.1:47812"},
                            {"authClientId", settings.auth_client_id},
                            {"websiteBaseUrl", "https://torvel.example"}}));
  const auto script = bridge_script_with_settings(bridge_template(), expected);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->find("__TORVEL_BUILD_SETTINGS__"), std::string::npos);
  EXPECT_EQ(Json::parse(run_in_page(*script, "window.__TORVEL_IPC__.buildSettings")), expected);
  // Read-only: assignments and additions are ignored, the member stays.
  EXPECT_EQ(
      run_in_page(*script,
                  "(() => { const b = window.__TORVEL_IPC__.buildSettings;"
                  "  b.authApiBaseUrl = 'https://elsewhere.example'; b.extra = 1;"
                  "  window.__TORVEL_IPC__.buildSettings = {};"
                  "  return [Object.isFrozen(b), window.__TORVEL_IPC__.buildSettings.authApiBaseUrl, 'extra' in b,"
                  "          typeof window.__TORVEL_IPC__.invoke]; })()"),
      R"([true,"http://127.0.0.1:47812",false,"function"])");
}

// The page's side of a call: what it posts, and how the program's answers
// (delivered later as arguments of `__answer`) settle the call's promise.
// The fake channel records each message and refuses the one whose command
// is "refused" on the message's own reply.
TEST(BridgeScript, AnswersSettleTheirOwnCall) {
  const auto script = bridge_script_with_settings(bridge_template(), page_build_settings({}));
  ASSERT_TRUE(script);
  const std::string page = *script + R"(;
    var posted = [];
    var settled = {};
    var ipc = window.__TORVEL_IPC__;
    function follow(name, promise) {
      promise.then((value) => { settled[name] = ['ok', value]; }, (error) => { settled[name] = ['err', error]; });
    }
    follow('first', ipc.invoke('plugin:app|name'));
    follow('second', ipc.invoke('get_videos_stats', { videos: ['a'] }));
    follow('third', ipc.invoke('cancel_convert', { jobId: 'x' }));
    follow('refused', ipc.invoke('refused'));
    follow('garbled', ipc.invoke('garbled'));
    // Answers come in any order; one for no waiting call and a second one
    // for a settled call change nothing.
    ipc.__answer(2, '{"ok":{"count":1,"text":"é"}}');
    ipc.__answer(1, '{"ok":"Torvel"}');
    ipc.__answer(1, '{"ok":"again"}');
    ipc.__answer(99, '{"ok":"stray"}');
    ipc.__answer(3, '{"err":"Command cancel_convert not found"}');
    ipc.__answer(5, 'not json');
  )";
  const std::string probe = R"((() => {
    const messages = posted.map(([id, text]) => [id, JSON.parse(text)]);
    const garbled = settled.garbled;
    return { messages, settled: { ...settled, garbled: [garbled[0], typeof garbled[1]] } };
  })())";
  const std::string channel =
      "{postMessage(message) {"
      "  posted.push(message);"
      "  return JSON.parse(message[1]).cmd === 'refused' ? Promise.reject(new Error('malformed IPC message'))"
      "                                                  : Promise.resolve(undefined); }}";
  const Json result = Json::parse(run_in_page(page, probe, channel));

  EXPECT_EQ(result["messages"], Json::parse(R"([
    [1, {"cmd": "plugin:app|name", "args": {}}],
    [2, {"cmd": "get_videos_stats", "args": {"videos": ["a"]}}],
    [3, {"cmd": "cancel_convert", "args": {"jobId": "x"}}],
    [4, {"cmd": "refused", "args": {}}],
    [5, {"cmd": "garbled", "args": {}}]
  ])"));
  EXPECT_EQ(result["settled"], Json::parse(R"({
    "first": ["ok", "Torvel"],
    "second": ["ok", {"count": 1, "text": "\u00e9"}],
    "third": ["err", "Command cancel_convert not found"],
    "refused": ["err", "malformed IPC message"],
    "garbled": ["err", "string"]
  })"));
}

TEST(BridgeScript, TheMarkerMustBeThereExactlyOnce) {
  const Json settings = page_build_settings({});
  EXPECT_FALSE(bridge_script_with_settings("const s = 1;", settings));
  EXPECT_FALSE(
      bridge_script_with_settings(R"(a("__TORVEL_BUILD_SETTINGS__"); b("__TORVEL_BUILD_SETTINGS__");)", settings));
  EXPECT_EQ(
      bridge_script_with_settings(R"(x = JSON.parse("__TORVEL_BUILD_SETTINGS__");)", settings),
      R"(x = JSON.parse("{\"analyticsApiKey\":\"\",\"authApiBaseUrl\":\"\",\"authClientId\":\"\",\"websiteBaseUrl\":\"\"}");)");
}

}  // namespace
}  // namespace torvel
