/*
 * Tests the program's JSON reading layer against nlohmann's own parser. parse_bounded must refuse
 * text that is malformed or nested past max_json_depth. Otherwise it must build the same value as
 * Json::parse, plus the raw text of a top-level id. parse_fast must either build exactly
 * nlohmann's value or decline, leaving the text to the ordinary path. Fixed cases, hand-picked
 * edge texts and a seeded generator of mutated documents are all compared against nlohmann through
 * same(), which also tells number kinds and zero signs apart. The rest checks typed reads: u32
 * range, records read from objects or positional arrays, and the error text for command arguments.
 */
#include "platform/core/json_read.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include "commands/convert/convert_config.h"
#include "commands/cut_moments/cut_moments_config.h"
#include "platform/core/invocation.h"
#include "platform/core/json_fast_parse.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

// Builds `levels` arrays nested inside one another; for instance 3 gives "[[[]]]", so the depth
// equals `levels`.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// {"a": {"a": ... {} ...}}, `levels` objects deep.
std::string objects(std::size_t levels) {
  // For levels 3 the loop writes two openers and yields {"a": {"a": {}}}. levels must be at least
  // 1, since 0 makes levels - 1 wrap to a huge count.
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
  // A text one level past the limit fails as too deep. So does an unclosed text 100001 levels
  // deep, so depth is judged before the missing closers are noticed. raw_id keeps the written text
  // of the top-level id when that text is 1e3 or a 30-digit integer. With duplicate keys the last
  // id decides, so a final 7 leaves raw_id unset. An id nested under args never sets it.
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
      // A raw NUL is no JSON; the text after it must not go unread.
      {std::string("{\"id\": 1}\0{\"id\": 2}", 19), "malformed JSON", std::nullopt},
      {std::string("[1]\0", 4), "malformed JSON", std::nullopt},
      {std::string("\0", 1), "malformed JSON", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are traced, which keeps the 100001-bracket text out of failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto parsed = json_read::parse_bounded(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Accepted text must equal what Json::parse builds from it, so the bounded reader adds a
    // limit, not a different reading.
    EXPECT_EQ(parsed->value, Json::parse(c.text));
    EXPECT_EQ(parsed->raw_id, c.raw_id);
  }
}

// Equal down to the kind of every number and the sign of a zero: nlohmann's
// own == calls 0 and 0u, or 0.0 and -0.0, equal.
bool same(const Json& a, const Json& b) {
  // type() already tells integer, unsigned and float numbers apart, so 0 and 0u differ here.
  if (a.type() != b.type()) return false;
  if (a.is_number_float())
    return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // Once the sizes agree, objects are matched by key lookup rather than position, so member
      // order does not matter.
      auto other = b.find(it.key());
      if (other == b.end() || !same(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// What nlohmann's reader makes of `text` (discarded: refused), but for a
// NUL byte, which it takes for the end of the text and the program refuses.
Json nlohmann_reading(const std::string& text) {
  if (text.find('\0') != std::string::npos) return Json(Json::value_t::discarded);
  // With allow_exceptions false, Json::parse returns a discarded value instead of throwing on bad
  // text, and the tests read that as refusal.
  return Json::parse(text, nullptr, false);
}

// The quick reader either builds exactly what nlohmann's reader builds or
// leaves the text to it; what it leaves still reads as nlohmann reads it.
TEST(FastParse, BuildsWhatTheOtherReaderBuildsOrLeavesTheText) {
  struct Case {
    std::string text;
    bool quick;  // read by the quick reader
  };
  // quick is true only where the fast reader must build the value itself. The false cases cover
  // texts nlohmann reads in its own way, such as -0 or a top-level id whose raw text is kept. They
  // also cover texts past the depth limit and texts both readers refuse.
  const std::vector<Case> cases = {
      {R"([1, -2, 0, 18446744073709551615, 9223372036854775808, -9223372036854775808, 3.5e-1, 1E2, -0.0, 0.0, 1e-400])",
       true},
      {R"([true, false, null, "s\u00e9", "\ud83d\ude00", "a\/b\"\\\b\f\n\r\t", "\u0000", "\u007f", [], {}])", true},
      {R"({"k": 1, "b": [2, {"k": "x"}], "k": {"z": [null]}})", true},
      {R"({"id": 7, "cmd": "get_videos_stats", "args": {"videos": ["/v/a-0.mp4", "/v/-0", "/v/b.mp4"]}})", true},
      {R"({"args": {"id": 2.5}})", true},
      {" \t\r\n7 ", true},
      {"\"top\"", true},
      {nested(json_read::max_json_depth), true},
      {objects(json_read::max_json_depth), true},
      // nlohmann reads these differently or keeps their text: left to it.
      {"-0", false},
      {"[1, -0 ]", false},
      {"{\"a\":\n-0}", false},
      {R"({"id": 1.5, "cmd": "x"})", false},
      {R"({"id": 1e3})", false},
      {R"({"id": 123456789012345678901234567890})", false},
      {"[123456789012345678901234567890]", false},
      {"[-9223372036854775809]", false},
      {nested(json_read::max_json_depth + 1), false},
      {objects(json_read::max_json_depth + 1), false},
      {"\xEF\xBB\xBF[1]", false},  // nlohmann skips a byte-order mark
      // Refused by both.
      {"", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"\"\\ud800\"", false},
      {"\"a\tb\"", false},
      {"\"\xC3\x28\"", false},
      {"[1e400]", false},
      {"01", false},
      {"[1] x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto quick = json_read::parse_fast(c.text, json_read::max_json_depth);
    const Json expected = nlohmann_reading(c.text);
    EXPECT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_TRUE(same(*quick, expected)) << quick->dump() << " against " << expected.dump();
    }
    const auto bounded = json_read::parse_bounded(c.text);
    // The bounded reader must refuse exactly what nlohmann refuses, or what nlohmann builds deeper
    // than the limit, whichever reader ends up doing the work.
    if (expected.is_discarded() || json_read::deeper_than(expected, json_read::max_json_depth)) {
      EXPECT_FALSE(bounded.has_value());
    } else {
      ASSERT_TRUE(bounded.has_value()) << bounded.error();
      EXPECT_TRUE(same(bounded->value, expected)) << bounded->value.dump() << " against " << expected.dump();
    }
  }
}

// Generated documents of every kind of token, and the same documents with a
// byte dropped, doubled or changed: both readers accept the same texts and
// build the same values.
TEST(FastParse, AgreesWithTheOtherReaderOnGeneratedText) {
  // A fixed seed makes every run generate the same 3000 texts, so a failure can be replayed.
  std::mt19937 random(20261217);
  // The scalars include numbers at the edges of the 64-bit limits, a negative zero, a float with
  // many digits, escapes, a surrogate pair and raw UTF-8. One string's content looks like -0, to
  // probe number scanning.
  const std::vector<std::string> scalars = {"0",
                                            "-0",
                                            "7",
                                            "-12",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "-9223372036854775808",
                                            "1.5",
                                            "-0.0",
                                            "2e-3",
                                            "1E+2",
                                            "0.1000000000000000055511151231257827",
                                            "1e308",
                                            "true",
                                            "false",
                                            "null",
                                            R"("")",
                                            R"("x, -0")",
                                            R"("\u00e9\ud83d\ude00")",
                                            R"("a\"b\\c\/d")",
                                            R"("tab\tnew\nline")",
                                            "\"caf\xC3\xA9\""};
  // Draws uniformly from 0 to n - 1; n must be positive, which every call here keeps.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Past depth 4 only scalars are made, so texts stay shallow. Otherwise kinds 0 and 1 give a
    // scalar, 2 an array and 3 an object, each holding 0 to 3 members.
    const std::size_t kind = depth > 4 ? 0 : pick(4);
    if (kind <= 1) return scalars[pick(scalars.size())];
    const std::size_t count = pick(4);
    std::string text = kind == 2 ? "[" : "{";
    for (std::size_t i = 0; i < count; ++i) {
      // Two times in three the separator is "," and otherwise " , ", so whitespace around commas
      // is exercised.
      if (i) text += pick(3) ? "," : " , ";
      // Appended piece by piece: g++ 12 takes `"..." + std::string&&` for an
      // overlapping copy at -O2 (GCC bug 105329).
      if (kind == 3) {
        text += '"';
        // Keys come only from a, b and c, so objects often repeat a key, and the readers must
        // agree on which duplicate wins.
        text += static_cast<char>('a' + pick(3));
        text += "\":";
        if (pick(2)) text += ' ';
      }
      text += value(depth + 1);
    }
    return text + (kind == 2 ? "]" : "}");
  };
  std::size_t quick_count = 0;
  std::size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    // Every fifth round wraps a value in an object with a top-level id, which sends each scalar
    // through the raw id path.
    std::string text =
        round % 5 == 0 ? "{\"id\": " + scalars[pick(scalars.size())] + ", \"a\": " + value(1) + "}" : value(0);
    // Odd rounds change one byte: delete it, double it, or overwrite it with a structural byte, a
    // digit, a letter, a space or NUL. This mostly makes malformed text.
    if (round % 2 == 1 && !text.empty()) {
      const std::size_t at = pick(text.size());
      const std::size_t how = pick(3);
      if (how == 0) text.erase(at, 1);
      if (how == 1) text.insert(at, 1, text[at]);
      // The last one a NUL byte.
      constexpr std::string_view bytes("[]{},:\"\\-0e. x\0", 15);
      if (how == 2) text[at] = bytes[pick(bytes.size())];
    }
    SCOPED_TRACE(text);
    const Json expected = nlohmann_reading(text);
    const auto bounded = json_read::parse_bounded(text);
    // Acceptance must match nlohmann's exactly. Generated nesting stays far below the limit, so
    // depth never explains a refusal here.
    ASSERT_EQ(bounded.has_value(), !expected.is_discarded());
    if (!bounded) {
      ++refused;
      continue;
    }
    ASSERT_TRUE(same(bounded->value, expected)) << bounded->value.dump() << " against " << expected.dump();
    // The fast reader may decline any text, but when it accepts, its value must match nlohmann's
    // down to number kinds.
    if (const auto quick = json_read::parse_fast(text, json_read::max_json_depth)) {
      ++quick_count;
      ASSERT_TRUE(same(*quick, expected)) << quick->dump() << " against " << expected.dump();
    }
  }
  // Both readers were exercised, and so were refusals.
  EXPECT_GT(quick_count, 1000u);
  EXPECT_GT(refused, 300u);
}

TEST(NumberReading, ThirtyTwoBitIdsAreNeverCutDown) {
  struct Case {
    Json value;
    std::string error;  // empty: reads as `number`
    std::uint32_t number = 0;
  };
  // Values above 4294967295 or below 0, floats and strings are refused with an error instead of
  // being cut into range.
  const std::vector<Case> cases = {
      {Json(0u), "", 0},
      {Json(4294967295ull), "", 4294967295u},
      {Json(4294967296ull), "invalid value: integer `4294967296`, expected u32"},
      {Json(4294967297ull), "invalid value: integer `4294967297`, expected u32"},
      {Json(-1), "invalid value: integer `-1`, expected u32"},
      {Json(1.5), "invalid type: floating point `1.5`, expected u32"},
      {Json("1"), "invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // out starts at 7, so a successful read of 0 proves the value was written.
    std::uint32_t out = 7;
    const auto read = json_read::read(c.value, out);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(out, c.number);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

Json convert_config_object() {
  // A complete config plus an unknown "extra" key, which reading must ignore.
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
  // Array elements map to fields in declared order: filename_pattern, format, source_videos,
  // destination_folder, remove_originals.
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
  // Both format and remove_originals are missing, but only format is named, so the first missing
  // field in declared order is reported. A four-element array fails on its length rather than on a
  // field.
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
  // A moment given as a five-element array accepts the integer 3 where a double is read.
  ASSERT_TRUE(read(value, config));
  ASSERT_EQ(config.moments.size(), 1u);
  EXPECT_DOUBLE_EQ(config.moments[0].value, 3.0);
  EXPECT_DOUBLE_EQ(config.moments[0].before, 1.5);

  value["moments"] = Json::array({Json::array({"/v.mp4", 3})});
  auto short_moment = read(value, config);
  ASSERT_FALSE(short_moment);
  EXPECT_EQ(short_moment.error(), "invalid length 2, expected struct TVideoMoment with 5 elements");

  // The object form lacks most fields, yet the error names the value's wrong type, so that type
  // error is reported rather than a missing field.
  value["moments"] = Json::array({Json{{"video", "/v.mp4"}, {"value", "3"}}});
  auto text_value = read(value, config);
  ASSERT_FALSE(text_value);
  EXPECT_EQ(text_value.error(), "invalid type: string \"3\", expected f64");
}

TEST(CommandArguments, ErrorTemplates) {
  // Each error is prefixed with the argument and command names. A payload that is not an object
  // reports the same missing-key text, while a bytes payload gets its own message.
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
  // For a record argument, the field error from the record reader follows the prefix unchanged.
  auto record =
      read_command_arg<ConvertConfig>("convert_and_move", "config", Payload{Json{{"config", Json::object()}}});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid args `config` for command `convert_and_move`: missing field `filename_pattern`");
}

}  // namespace
}  // namespace torvel
