// The host's JSON text: escaping, and bytes that are not UTF-8 made valid.
#include "json_reader.h"
#include "json_writer.h"

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

// The name also becomes the test's suffix, so each must be unique and a valid gtest name.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // the JSON string literal written
};

const Case kCases[] = {
    {"plain", "Connecting...", "\"Connecting...\""},
    {"quote_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"control", std::string("a\x01\n", 3), "\"a\\u0001\\n\""},
    {"utf8_kept", "\xEC\x9D\xBC\xEB\xB0\x98", "\"\xEC\x9D\xBC\xEB\xB0\x98\""},
    {"bad_byte_replaced", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
    {"cut_sequence_replaced", "a\xEC\x9D", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
};

class JsonWriterTest : public testing::TestWithParam<Case> {};

// The written text is parsed back with the default limits, so replaced or escaped bytes must still
// give valid JSON.
TEST_P(JsonWriterTest, WritesValidText) {
  JsonWriter w;
  w.String(GetParam().input);
  const std::string text = w.Take();
  EXPECT_EQ(text, GetParam().expected);
  std::string error;
  EXPECT_TRUE(ParseJson(text, JsonLimits{}, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonWriterTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer places the commas between members and between elements itself. EndObject returns the
// writer, so Take can follow directly.
TEST(JsonWriter, PlacesCommas) {
  JsonWriter w;
  w.BeginObject().Key("a").Integer(1).Key("b").BeginArray().Bool(true).Null().Number(0.5).EndArray();
  EXPECT_EQ(w.EndObject().Take(), R"({"a":1,"b":[true,null,0.5]})");
}

}  // namespace
}  // namespace corvane::host
