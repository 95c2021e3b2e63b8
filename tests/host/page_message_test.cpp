// Page messages: every shape the page sends, and the malformed and oversized ones it must not.
#include "page_message.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host {
namespace {

// One row of the parse table. The name becomes the test's name, ok says whether a message must
// come out, and errorPart is a piece of text the error must contain; it is "" for rows where ok is
// true.
struct Case {
  const char* name;
  std::string text;
  bool ok;
  const char* errorPart;  // ok == false: a piece of the error text
};

// Builds the long texts the table needs: a 5000-character argument, a 65-character verb and a 70
// KB pad. The table expects each of these to be refused as too long.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Most refused rows give the offending field's name in quotes as errorPart, so each row also
// checks that the error names the field that was at fault. The accepted rows sit at the edges of
// what is allowed. numbered_input's n is 2^53-1, the largest integer a double holds exactly, while
// -1 is refused. escapes_and_pairs carries a whole surrogate pair, while a lone high or low half
// is refused. units 1 is accepted, while units 4 and an rgba of true are refused.
const Case kCases[] = {
    {"open", R"({"op":"open"})", true, ""},
    {"create_progid", R"({"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1","width":640,"height":480})", true, ""},
    {"call_with_args", R"({"op":"call","id":2,"ctl":1,"method":"Connect","args":["127.0.0.1/h264",554,1,"u","p"]})", true, ""},
    {"call_bool_null", R"({"op":"call","id":3,"ctl":1,"method":"SetUseHttp","args":[true,null]})", true, ""},
    {"input_wheel", R"({"op":"input","ctl":1,"event":"wheel","x":5,"y":6,"delta":-120})", true, ""},
    {"command", R"({"op":"command","ctl":1,"cmd":32771})", true, ""},
    {"resize", R"({"op":"resize","ctl":1,"width":800,"height":240})", true, ""},
    {"resize_without_height", R"({"op":"resize","ctl":1,"width":800})", false, "\"height\""},
    {"resize_too_large", R"({"op":"resize","ctl":1,"width":99999,"height":1})", false, "\"width\""},
    {"ack", R"({"op":"ack","ctl":1,"seq":7})", true, ""},
    {"ack_units_on", R"({"op":"ack","ctl":1,"seq":0,"units":1})", true, ""},
    {"ack_rgba", R"({"op":"ack","ctl":1,"seq":0,"rgba":1})", true, ""},
    {"ack_rgba_not_a_flag", R"({"op":"ack","ctl":1,"seq":0,"rgba":true})", false, "\"rgba\""},
    {"ack_units_out_of_range", R"({"op":"ack","ctl":1,"seq":0,"units":4})", false, "\"units\""},
    {"stats", R"({"op":"stats","id":4,"ctl":1})", true, ""},
    {"stats_without_ctl", R"({"op":"stats","id":4})", false, "\"ctl\""},
    {"destroy", R"({"op":"destroy","id":9,"ctl":1})", true, ""},
    {"escapes_and_pairs", R"({"op":"call","ctl":1,"method":"SetRTSPUserInfo","args":["\u00e9\ud83d\ude00\n","\"q\""]})", true, ""},
    {"numbered_input", R"({"op":"input","ctl":1,"event":"mouseup","x":5,"y":6,"n":9007199254740991})", true, ""},
    {"call_after", R"({"op":"call","id":2,"ctl":1,"method":"GetMDMask","after":12,"page":"p"})", true, ""},
    {"number_negative", R"({"op":"input","ctl":1,"event":"mouseup","x":5,"y":6,"n":-1})", false, "\"n\""},
    {"after_fraction", R"({"op":"call","ctl":1,"method":"GetMDMask","after":1.5})", false, "\"after\""},
    {"after_text", R"({"op":"call","ctl":1,"method":"GetMDMask","after":"3"})", false, "\"after\""},
    {"not_json", "hello", false, "expected"},
    {"array_not_object", "[1,2]", false, "JSON object"},
    {"unknown_op", R"({"op":"fly"})", false, "unknown op"},
    {"no_op", R"({"id":1})", false, "\"op\""},
    {"call_without_ctl", R"({"op":"call","method":"Stop"})", false, "\"ctl\""},
    {"ctl_zero", R"({"op":"call","ctl":0,"method":"Stop"})", false, "\"ctl\""},
    {"ctl_fraction", R"({"op":"call","ctl":1.5,"method":"Stop"})", false, "\"ctl\""},
    {"args_not_array", R"({"op":"call","ctl":1,"method":"Stop","args":"x"})", false, "array"},
    {"nested_arg", R"({"op":"call","ctl":1,"method":"Stop","args":[[1]]})", false, "arguments must be"},
    {"too_many_args", R"({"op":"call","ctl":1,"method":"Stop","args":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})", false, "too many arguments"},
    {"long_string_arg", R"({"op":"call","id":4,"ctl":1,"method":"SetMDMask","args":[")" + Repeat('1', 5000) + R"("]})", false, "too long"},
    {"lone_high_surrogate", R"({"op":"call","ctl":1,"method":"X","args":["\ud800"]})", false, "surrogate"},
    {"lone_low_surrogate", R"({"op":"call","ctl":1,"method":"X","args":["\udc00"]})", false, "surrogate"},
    {"invalid_utf8", "{\"op\":\"call\",\"ctl\":1,\"method\":\"X\",\"args\":[\"\xC3\x28\"]}", false, "UTF-8"},
    {"overlong_utf8", "{\"op\":\"call\",\"ctl\":1,\"method\":\"X\",\"args\":[\"\xC0\xAF\"]}", false, "UTF-8"},
    {"raw_control_char", "{\"op\":\"call\",\"ctl\":1,\"method\":\"X\",\"args\":[\"a\x01\"]}", false, "control character"},
    {"deep_nesting", R"({"op":"open","x":[[[[[1]]]]]})", false, "nested"},
    {"truncated", R"({"op":"call","ctl":1,"method":"GetMDMask","args":[)", false, "expected"},
    {"trailing_text", R"({"op":"open"} x)", false, "after the value"},
    {"number_leading_zero", R"({"op":"ack","ctl":1,"seq":01})", false, "expected"},
    {"number_huge", R"({"op":"ack","ctl":1,"seq":1e400})", false, "range"},
    {"seq_negative", R"({"op":"ack","ctl":1,"seq":-1})", false, "\"seq\""},
    {"input_unknown_event", R"({"op":"input","ctl":1,"event":"keydown","x":1,"y":1})", false, "unknown input"},
    {"input_far_outside", R"({"op":"input","ctl":1,"event":"mousemove","x":99999,"y":1})", false, "\"x\""},
    {"verb_too_long", R"({"op":"verb","ctl":1,"verb":")" + Repeat('v', 65) + R"("})", false, "verb too long"},
    {"oversized", R"({"op":"open","pad":")" + Repeat('a', 70 * 1024) + R"("})", false, "larger than"},
};

// Runs the Parses test once for each kCases row. GetParam gives the row.
class PageMessageTest : public testing::TestWithParam<Case> {};

// Checks only that the outcome matches ok and, for refused rows, that errorPart appears in the
// error text. How accepted messages are filled in is checked by the named tests below.
TEST_P(PageMessageTest, Parses) {
  const Case& c = GetParam();
  const ParsedPageMessage parsed = ParsePageMessage(c.text);
  // The error text is streamed on failure, so an unexpected refusal shows its reason.
  EXPECT_EQ(parsed.message.has_value(), c.ok) << parsed.error;
  if (!c.ok) {
    EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
  }
}

// The row's name becomes the test's name. gtest needs each such name to be unique and made of
// letters, digits and underscores, so every new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, PageMessageTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows how each JSON argument kind lands in the args variant. A string becomes UTF-8 bytes, a
// number becomes a double even when it is integral, true becomes a bool, and null becomes
// monostate. "page" is read into m.page, and "ctl" into m.control.
TEST(PageMessage, CallCarriesItsFields) {
  const auto parsed = ParsePageMessage(
      R"({"op":"call","id":12,"ctl":3,"method":"Connect","args":["a\u00e9",554,true,null],"page":"p1"})");
  ASSERT_TRUE(parsed.message) << parsed.error;
  const PageMessage& m = *parsed.message;
  EXPECT_EQ(m.op, PageOp::Call);
  EXPECT_EQ(m.id, 12u);
  EXPECT_EQ(m.control, 3u);
  EXPECT_EQ(m.page, "p1");
  EXPECT_EQ(m.method, "Connect");
  ASSERT_EQ(m.args.size(), 4u);
  EXPECT_EQ(std::get<std::string>(m.args[0]), "a\xC3\xA9");
  // 554 comes back as the double 554.0, not as an integer alternative.
  EXPECT_EQ(std::get<double>(m.args[1]), 554.0);
  EXPECT_EQ(std::get<bool>(m.args[2]), true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.args[3]));
}

// Even when the message is refused, parsed.id still holds the request's id (77 here). The host can
// then address its error reply to the call that failed.
TEST(PageMessage, OverlongArgumentKeepsTheRequestIdForTheErrorReply) {
  const auto parsed = ParsePageMessage(R"({"op":"call","id":77,"ctl":1,"method":"SetMDMask","args":[")" +
                                       Repeat('1', 5000) + R"("]})");
  EXPECT_FALSE(parsed.message);
  EXPECT_EQ(parsed.id, 77u);
}

// "n" is read into order and "after" into after, and each is 0 when the message does not give it.
// ParsePageMessage itself leaves answerAlways false.
TEST(PageMessage, OrderFieldsAreRead) {
  const auto input = ParsePageMessage(R"({"op":"input","ctl":1,"event":"mousedown","x":1,"y":2,"n":41})");
  ASSERT_TRUE(input.message) << input.error;
  EXPECT_EQ(input.message->order, 41u);
  EXPECT_EQ(input.message->after, 0u);
  const auto call = ParsePageMessage(R"({"op":"call","id":3,"ctl":1,"method":"GetMDMask","after":41})");
  ASSERT_TRUE(call.message) << call.error;
  EXPECT_EQ(call.message->after, 41u);
  EXPECT_EQ(call.message->order, 0u);
  EXPECT_FALSE(call.message->answerAlways);  // only the synchronous channel sets it
}

// Shows that "mouseup" becomes MouseUp and that button, x, y and keys are copied into InputEvent.
// A negative coordinate such as x = -3 is accepted, so a point slightly outside the control still
// parses.
TEST(PageMessage, InputBecomesItsEvent) {
  const auto parsed = ParsePageMessage(
      R"({"op":"input","ctl":1,"event":"mouseup","button":2,"x":-3,"y":40,"keys":8})");
  ASSERT_TRUE(parsed.message) << parsed.error;
  const InputEvent& e = parsed.message->input;
  EXPECT_EQ(e.kind, InputKind::MouseUp);
  EXPECT_EQ(e.button, 2);
  EXPECT_EQ(e.x, -3);
  EXPECT_EQ(e.y, 40);
  EXPECT_EQ(e.keys, 8u);
}

}  // namespace
}  // namespace corvane::host
