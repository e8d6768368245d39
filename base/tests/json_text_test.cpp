#include "base/json_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include "base/json_value.h"

namespace talvo {
namespace {

// The compact text written straight from the parsed document, or empty when
// the writer refuses the value.
std::optional<std::string> written(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root)) return std::nullopt;
  std::string out;
  if (!appendCompactJson(root, out)) return std::nullopt;
  return out;
}

// The writer gives the bytes the value type gives for the same text, for
// what a page's JSON.stringify writes (keys in insertion order, its number
// forms) and for what a hostile text may hold.
TEST(JsonText, WritesWhatTheValueTypeWrites) {
  const char* texts[] = {
      R"({"seq":1,"run":{"state":"running","b":2,"a":1},"samples":[{"t":0,"fps":59.5}]})",
      R"([16.6,0.1,1.5e-7,1e21,1.7976931348623157e308,5e-324,-0,0,-1,2.0,1E2,123456789,-9223372036854775808])",
      R"([9223372036854775807,9223372036854775808,18446744073709551615,-0.0,1e-5,123e-20])",
      R"({"b":1,"a":2,"b":3,"a":{"y":1,"x":2,"y":3}})",
      R"({"B":1,"a":2,"_":3,"é":4,"e":5,"":6,"aa":7,"a\u0000":8})",
      R"(["\u0000\u001f\b\f\n\r\t\u000b","\"\\\/","\u007f","é→😀","\ud83d\ude00","\u2028\u2029","plain"])",
      R"({"k\n\"":"v\u0001"})",
      R"([true,false,null,[],{},[[]],{"":{}}])",
      R"("just a string")",
      "42",
  };
  for (const char* text : texts) {
    std::optional<Json> value = parseJson(std::string(text));
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(written(text), compactJson(*value)) << text;
  }
}

TEST(JsonText, RefusesWhatParseJsonRefuses) {
  for (const char* text : {R"({"x":"\ud800"})", R"({"\udc00":1})", R"([1,["a","\udfff"]])"}) {
    EXPECT_FALSE(parseJson(std::string(text))) << text;
    EXPECT_FALSE(written(text)) << text;
  }
}

}  // namespace
}  // namespace talvo
