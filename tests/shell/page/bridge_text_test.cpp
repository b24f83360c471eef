/*
 * Pins down the text that crosses between the game page and the shell, in both directions.
 * Inbound, ParseBridgeData turns a JSON message into a BridgeData or refuses it with a reason.
 * Outbound, BuildStartCall composes the setUuid script call, using the quoting that
 * ScriptStringLiteral and ScriptValue are tested for on their own, and BuildBridgeShim gives the
 * script that defines NativeHost. Expected scripts are compared character by character, so a
 * change in spacing, member order or escape style fails here even when the script would still mean
 * the same.
 */
#include <gtest/gtest.h>

#include "shell/page/bridge_data.h"
#include "shell/page/start_call.h"

namespace tobble {
namespace {

TEST(BridgeDataTest, ReadsEveryMemberByItsJsonName) {
  BridgeData d;
  std::string error;
  // The second piece uses the delimiter j because its values contain a closing parenthesis
  // followed by a quote, as in "cb()", which would end a plain raw string early. The unknown
  // member "extra" must be skipped without failing the parse.
  const std::string msg =
      R"({"type":"LogEvent","name":"stage_clear","time":1.5,"loop":true,"session":"free",)"
      R"j("displayId":"P-12","callback":"cb()","unloaded":"un()","closed":"cl()","value":42,)j"
      R"("extra":{"ignored":true}})";
  ASSERT_TRUE(ParseBridgeData(msg, d, error)) << error;
  EXPECT_EQ(d.type, "LogEvent");
  EXPECT_EQ(d.name, "stage_clear");
  EXPECT_FLOAT_EQ(d.time, 1.5f);
  EXPECT_TRUE(d.loop);
  EXPECT_EQ(d.session, "free");
  EXPECT_EQ(d.displayId, "P-12");
  EXPECT_EQ(d.callback, "cb()");
  EXPECT_EQ(d.unloaded, "un()");
  EXPECT_EQ(d.closed, "cl()");
  EXPECT_EQ(d.value, 42);
}

// A null member counts as missing, while an empty string counts as present: HasName is false for
// null and true for "", and only NameNotEmpty tells "" from real text.
TEST(BridgeDataTest, MissingMembersTakeTheirEmptyValues) {
  BridgeData d;
  std::string error;
  ASSERT_TRUE(ParseBridgeData(R"({"type":"PlaySE","name":null})", d, error));
  EXPECT_FALSE(d.HasName());
  EXPECT_FALSE(d.session.has_value());
  EXPECT_FALSE(d.callback.has_value());
  EXPECT_EQ(d.time, 0.0f);
  EXPECT_EQ(d.value, 0);
  EXPECT_FALSE(d.loop);
  // The same d is parsed into again on purpose: type held "PlaySE" after the first message and
  // must be empty now, so a parse may not leave members over from an earlier one.
  ASSERT_TRUE(ParseBridgeData(R"({"name":""})", d, error));
  EXPECT_FALSE(d.type.has_value());
  EXPECT_TRUE(d.HasName());
  EXPECT_FALSE(d.NameNotEmpty());
}

// A message that must be refused, with a fragment its error has to contain; for a member of the
// wrong type the fragment is the member's name in single quotes.
struct BadMessage {
  const char* text;
  const char* reason;
};

class BridgeDataRejects : public ::testing::TestWithParam<BadMessage> {};

TEST_P(BridgeDataRejects, WithAReason) {
  BridgeData d;
  std::string error;
  EXPECT_FALSE(ParseBridgeData(GetParam().text, d, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The cases go from text that does not parse, through valid JSON that is no object, to members of
// the wrong type. Nothing is converted: "2" is no time and 1 is no loop. The last two values lie
// outside int32: 4294967296 is 2^32, which would become 0 if cut to 32 bits, and -2147483649 is
// one below the minimum.
INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeDataRejects,
    ::testing::Values(BadMessage{"", "not JSON"}, BadMessage{"PlaySE", "not JSON"},
                      BadMessage{"{\"type\":\"PlaySE\"", "not JSON"},
                      BadMessage{"[\"PlaySE\"]", "not a JSON object"},
                      BadMessage{"\"PlaySE\"", "not a JSON object"},
                      BadMessage{"42", "not a JSON object"}, BadMessage{R"({"type":5})", "'type'"},
                      BadMessage{R"({"type":"PlaySE","name":["pop"]})", "'name'"},
                      BadMessage{R"({"type":"FadeIn","time":"2"})", "'time'"},
                      BadMessage{R"({"type":"PlaySE","loop":"true"})", "'loop'"},
                      BadMessage{R"({"type":"PlaySE","loop":1})", "'loop'"},
                      BadMessage{R"({"type":"LogEvent","value":"3"})", "'value'"},
                      BadMessage{R"({"type":"LogEvent","value":2.5})", "'value'"},
                      BadMessage{R"({"type":"LogEvent","value":4294967296})", "'value'"},
                      BadMessage{R"({"type":"LogEvent","value":-2147483649})", "'value'"},
                      BadMessage{R"({"type":"SetUUID","session":{}})", "'session'"},
                      BadMessage{R"({"type":"MailTo","displayId":7})", "'displayId'"}));

// The accepting side of the limits above: 3.0 has no fraction and gives 3, and both ends of the
// int32 range pass. The minimum is spelled -2147483647 - 1 because 2147483648 on its own does not
// fit an int.
TEST(BridgeDataTest, WholeNumbersWrittenAsDecimalsAndTheInt32RangeAreAccepted) {
  BridgeData d;
  std::string error;
  for (auto [text, value] :
       std::vector<std::pair<std::string, int>>{{R"({"value":3.0})", 3},
                                                {R"({"value":2147483647})", 2147483647},
                                                {R"({"value":-2147483648})", -2147483647 - 1}}) {
    ASSERT_TRUE(ParseBridgeData(text, d, error)) << text << ": " << error;
    EXPECT_EQ(d.value, value) << text;
  }
}

// Counters go in as quoted strings, while group and js_files already hold JSON text and go in as
// they are; quoting them would hand the page a string instead of a list.
TEST(StartCallTest, TypicalValuesGiveTheFamiliarText) {
  StartCallValues v;
  v.uuid = "0f8e2c1a-77b3-4c55-9d0e-2a6b1c3d4e5f";
  v.env = "dev";
  v.locale = "ja-jp";
  v.play = 3;
  v.review = 1;
  v.group = "\"b\"";
  v.js_files = R"(["js/a.js","js/b.js"])";
  EXPECT_EQ(BuildStartCall(v),
            "setUuid({uuid: '0f8e2c1a-77b3-4c55-9d0e-2a6b1c3d4e5f', env: 'dev', locale: 'ja-jp', "
            "play: '3', review: '1', group: \"b\", js_files: [\"js/a.js\",\"js/b.js\"]});");
}

// Fields left unset still appear in the call: review becomes '0', and group and js_files become
// null. A play of -1 is passed on as '-1', not dropped.
TEST(StartCallTest, StoppedCounterAndMissingGroupAndScripts) {
  StartCallValues v;
  v.uuid = "u";
  v.env = "cm";
  v.locale = "en-us";
  v.play = -1;
  EXPECT_EQ(BuildStartCall(v),
            "setUuid({uuid: 'u', env: 'cm', locale: 'en-us', play: '-1', review: '0', group: null, "
            "js_files: null});");
}

// Each value tries to end its literal early. An unescaped quote would close it, a trailing
// backslash would escape the closing quote, and line breaks, which include U+2028 and U+2029 in
// older JavaScript, would break it.
TEST(StartCallTest, HostileValuesStayInsideTheirLiterals) {
  StartCallValues v;
  v.uuid = "x'});alert(1);//";
  v.env = "dev\\";
  v.locale = "en\nus\r\u2028\u2029";
  v.group = "b'); steal(); ('";   // not JSON: becomes a string
  v.js_files = "[1,2]; steal()";  // not one JSON value: becomes a string
  EXPECT_EQ(BuildStartCall(v),
            "setUuid({uuid: 'x\\'});alert(1);//', env: 'dev\\\\', "
            "locale: 'en\\nus\\r\\u2028\\u2029', play: '0', review: '0', "
            "group: 'b\\'); steal(); (\\'', js_files: '[1,2]; steal()'});");
}

TEST(StartCallTest, ControlCharactersAndBrokenUtf8AreEscapedOrReplaced) {
  // The explicit length 5 keeps the NUL and what follows it; built from the pointer alone, the
  // string would stop after "a".
  EXPECT_EQ(ScriptStringLiteral(std::string("a\0b\x1f\x7f", 5)), "'a\\x00b\\x1F\\x7F'");
  // The byte FF can't occur in UTF-8, so U+FFFD (EF BF BD) takes its place and the text after it
  // survives.
  EXPECT_EQ(ScriptStringLiteral("\xff"
                                "ok"),
            "'\xEF\xBF\xBDok'");
  EXPECT_EQ(ScriptStringLiteral("お問い合わせ"), "'お問い合わせ'");
}

// The whole text must be one JSON value to go in bare. "[1] [2]" starts with one but has more
// after it, and undefined is JavaScript but not JSON, so both are quoted. An empty string gives ''
// and only an absent value gives null.
TEST(StartCallTest, OnlyWholeJsonValuesGoInUnquoted) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "null"},
      {"\"b\"", "\"b\""},
      {"b", "'b'"},
      {"", "''"},
      {"12", "12"},
      {"[\"a.js\"]", "[\"a.js\"]"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"true", "true"},
      {"[1] [2]", "'[1] [2]'"},
      {"{\"a\":1", "'{\"a\":1'"},
      {"undefined", "'undefined'"},
  };
  for (auto& c : cases) EXPECT_EQ(ScriptValue(c.in), c.out) << c.in.value_or("(none)");
}

// The argument is inserted as the function to call, and the script comes out as a single line
// whose runs of spaces count in the comparison.
TEST(BridgeShimTest, WaitsForTheParentsReadyFunctionAndCallsTheSendFunction) {
  EXPECT_EQ(BuildBridgeShim("window.send"),
            "parent.$(function() {  window.NativeHost = {    call:function(msg) {      "
            "window.send(msg);    }  };});");
}

}  // namespace
}  // namespace tobble
