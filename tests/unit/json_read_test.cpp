#include "platform/core/json_read.h"

#include <gtest/gtest.h>

#include "commands/convert/convert_config.h"
#include "commands/cut_moments/cut_moments_config.h"
#include "platform/core/invocation.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// {"a": {"a": ... {} ...}}, `levels` objects deep.
std::string objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += "{\"a\": ";
  return text + "{}" + std::string(levels - 1, '}');
}

TEST(BoundedParse, DepthLimitMalformedTextAndTheRawId) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
    std::optional<std::string> raw_id;
  };
  const std::vector<Case> cases = {
      {nested(json_read::max_json_depth), "", std::nullopt},
      {nested(json_read::max_json_depth + 1), json_read::too_deep_error(), std::nullopt},
      {"[" + nested(100000), json_read::too_deep_error(), std::nullopt},
      {"{\"a\": [1, 2,]}", "malformed JSON", std::nullopt},
      {"", "malformed JSON", std::nullopt},
      {"{\"id\": 123456789012345678901234567890, \"cmd\": \"x\"}", "", "123456789012345678901234567890"},
      {"{\"id\": 1.50, \"id\": 7}", "", std::nullopt},
      {"{\"id\": 7, \"id\": 1e3}", "", "1e3"},
      {"{\"args\": {\"id\": 2.5}}", "", std::nullopt},
      // Every kind of value, in arrays and objects, built as the ordinary parse builds it.
      {R"([1, -2, 18446744073709551615, 3.5e-1, true, false, null, "s\u00e9", [], {}, [[{"a": []}]]])", "",
       std::nullopt},
      {R"({"k": 1, "b": [2, {"k": "x"}], "k": {"z": [null]}})", "", std::nullopt},
      {"\"top\"", "", std::nullopt},
      {" 7 ", "", std::nullopt},
      {"{} x", "malformed JSON", std::nullopt},
      {"[1]]", "malformed JSON", std::nullopt},
      {"{\"a\": 1,}", "malformed JSON", std::nullopt},
      {std::string(json_read::max_json_depth, '[') + "1,", "malformed JSON", std::nullopt},
      {objects(json_read::max_json_depth), "", std::nullopt},
      {objects(json_read::max_json_depth + 1), json_read::too_deep_error(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto parsed = json_read::parse_bounded(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->value, Json::parse(c.text));
    EXPECT_EQ(parsed->raw_id, c.raw_id);
  }
}

Json convert_config_object() {
  return Json{{"filename_pattern", "{original_name}"}, {"format", "MP4"},          {"source_videos", {"/a.mov"}},
              {"destination_folder", "/out"},          {"remove_originals", true}, {"extra", 1}};
}

TEST(RecordReading, ObjectWithAnExtraKeyIsRead) {
  ConvertConfig config;
  ASSERT_TRUE(read(convert_config_object(), config));
  EXPECT_EQ(config.format, "MP4");
  EXPECT_EQ(config.source_videos, std::vector<std::string>{"/a.mov"});
  EXPECT_TRUE(config.remove_originals);
}

TEST(RecordReading, ArrayInDeclaredOrderIsReadLikeTheObject) {
  ConvertConfig config;
  ASSERT_TRUE(read(Json::array({"p", "mov", Json::array({"/x.ts"}), "/d", false}), config));
  EXPECT_EQ(config.filename_pattern, "p");
  EXPECT_EQ(config.destination_folder, "/d");
}

TEST(RecordReading, Errors) {
  struct Case {
    Json value;
    std::string error;
  };
  Json missing = convert_config_object();
  missing.erase("remove_originals");
  missing.erase("format");
  Json null_field = convert_config_object();
  null_field["destination_folder"] = nullptr;
  Json number_list = convert_config_object();
  number_list["source_videos"] = Json::array({1});
  const Case cases[] = {
      {missing, "missing field `format`"},
      {null_field, "invalid type: null, expected a string"},
      {number_list, "invalid type: integer `1`, expected a string"},
      {Json::array({"p", "mov", Json::array(), "/d"}),
       "invalid length 4, expected struct ConvertConfig with 5 elements"},
      {Json("text"), "invalid type: string \"text\", expected struct ConvertConfig"},
      {Json(2.5), "invalid type: floating point `2.5`, expected struct ConvertConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    ConvertConfig config;
    auto result = read(c.value, config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(RecordReading, MomentsAcceptAnyNumberAndNameTheirRecord) {
  CutMomentsConfig config;
  Json value{{"filename_pattern", "x"},
             {"format", "mp4"},
             {"destination_folder", "/d"},
             {"moments", Json::array({Json::array({"/v.mp4", 3, 1.5, 2, "goal"})})}};
  ASSERT_TRUE(read(value, config));
  ASSERT_EQ(config.moments.size(), 1u);
  EXPECT_DOUBLE_EQ(config.moments[0].value, 3.0);
  EXPECT_DOUBLE_EQ(config.moments[0].before, 1.5);

  value["moments"] = Json::array({Json::array({"/v.mp4", 3})});
  auto short_moment = read(value, config);
  ASSERT_FALSE(short_moment);
  EXPECT_EQ(short_moment.error(), "invalid length 2, expected struct TVideoMoment with 5 elements");

  value["moments"] = Json::array({Json{{"video", "/v.mp4"}, {"value", "3"}}});
  auto text_value = read(value, config);
  ASSERT_FALSE(text_value);
  EXPECT_EQ(text_value.error(), "invalid type: string \"3\", expected f64");
}

TEST(CommandArguments, ErrorTemplates) {
  auto missing = read_command_arg<std::string>("prepare_preview", "inputPath", Payload{Json::object()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `inputPath` for command `prepare_preview`: command prepare_preview missing required key "
            "inputPath");
  auto not_object = read_command_arg<std::string>("cancel_convert", "jobId", Payload{Json::array({"x"})});
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(),
            "invalid args `jobId` for command `cancel_convert`: command cancel_convert missing required key jobId");
  auto bytes = read_command_arg<std::string>("cancel_convert", "jobId", Payload{RawBytes{"abc"}});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `jobId` for command `cancel_convert`: command cancel_convert expected a value for key jobId "
            "but the IPC call used a bytes payload");
  auto record =
      read_command_arg<ConvertConfig>("convert_and_move", "config", Payload{Json{{"config", Json::object()}}});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid args `config` for command `convert_and_move`: missing field `filename_pattern`");
}

}  // namespace
}  // namespace torvel
