/*
 * Checks the JSON body written when a job ends and how it is broadcast. finish_payload gets a job
 * id, an ending, an elapsed time and extra members, and its dump is compared with exact text.
 * emit_finish_event is driven through a TestApp, whose recorded events are then inspected.
 */
#include "utils/finish_event.h"

#include <gtest/gtest.h>

#include "media_test_app.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(FinishPayload, ExactTextsWithKeysInOrder) {
  struct Case {
    std::optional<std::string> job_id;
    Ending ending;
    std::chrono::nanoseconds elapsed;
    json extra;
    std::string text;
  };
  // Elapsed time is cut, not rounded, to whole milliseconds: 1999999900 ns gives 1999 and 900 us
  // gives 0. A negative span gives 0. job_id appears only when given. extra adds its members only
  // when it is an object, so null, a string or an array add nothing. Keys come out sorted by
  // nlohmann's object map.
  const std::vector<Case> cases = {
      {std::nullopt, Ending::Failed, 3200us, json{{"error", "Input file not found"}},
       R"({"cancelled":false,"elapsed_ms":3,"error":"Input file not found","ok":false})"},
      {"17", Ending::Succeeded, 1999999900ns, nullptr,
       R"({"cancelled":false,"elapsed_ms":1999,"job_id":"17","ok":true})"},
      {"4", Ending::Cancelled, 900us, "a plain string", R"({"cancelled":true,"elapsed_ms":0,"job_id":"4","ok":false})"},
      {std::nullopt, Ending::Succeeded, 5ms, json{{"path", "/p/preview_1.mp4"}},
       R"({"cancelled":false,"elapsed_ms":5,"ok":true,"path":"/p/preview_1.mp4"})"},
      {std::nullopt, Ending::Succeeded, 0ns, json::array({1, 2}), R"({"cancelled":false,"elapsed_ms":0,"ok":true})"},
      // A member of extra replaces one already set.
      {"1", Ending::Succeeded, 7ms, json{{"ok", false}, {"share", 100.0}},
       R"({"cancelled":false,"elapsed_ms":7,"job_id":"1","ok":false,"share":100.0})"},
      {std::nullopt, Ending::Succeeded, -5ms, nullptr, R"({"cancelled":false,"elapsed_ms":0,"ok":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finish_payload(c.job_id, c.ending, c.elapsed, c.extra).dump(), c.text);
  }
}

TEST(FinishPayload, NonFiniteNumbersAreWrittenAsNull) {
  // nlohmann writes infinity and NaN as null, so a non-finite extra member still yields valid JSON
  // text.
  const json extra{{"x", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(finish_payload(std::nullopt, Ending::Succeeded, 0ns, extra).dump(),
            R"({"cancelled":false,"elapsed_ms":0,"ok":true,"x":null})");
}

TEST(FinishEvent, BroadcastUnderTheGivenNameAndBadNamesAreDropped) {
  testing::TestApp app;
  // Backdating the start by 20 ms gives elapsed_ms a floor to check against.
  const auto started = std::chrono::steady_clock::now() - 20ms;
  emit_finish_event(app.app(), "convert:finish",
                    FinishRecord{.job_id = "9", .ending = Ending::Succeeded, .started = started});
  emit_finish_event(
      app.app(), "bad name!",
      FinishRecord{
          .job_id = std::nullopt, .ending = Ending::Failed, .started = started, .extra = json{{"error", "x"}}});
  const auto events = app.events();
  // Only one event is recorded: the one sent under "bad name!" is dropped. The error member
  // checked below belonged only to that dropped record.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "convert:finish");
  EXPECT_EQ(events[0].second["job_id"], "9");
  EXPECT_GE(events[0].second["elapsed_ms"].get<std::uint64_t>(), 20u);
  EXPECT_FALSE(events[0].second.contains("error"));
}

}  // namespace
}  // namespace torvel
