/*
 * Checks the callback script form and the unparsed type reading, the latter against a real parse
 * of the same text.
 */
#include <gtest/gtest.h>

#include "base/json_value.h"
#include "bridge/message.h"

namespace talvo {
namespace {

TEST(Message, PageCallIsCompactAndRefusesInvalidText) {
  // The expected text has "name" before "ok" although they are given the other way round: the JSON
  // object writes its keys sorted.
  EXPECT_EQ(pageCall("window.f?.(", Json{{"ok", true}, {"name", "a\"b"}}), R"(window.f?.({"name":"a\"b","ok":true}))");
  // The lone byte 0xff is not valid UTF-8, so the value cannot be serialised and no script comes
  // back.
  EXPECT_FALSE(pageCall("window.f?.(", Json{{"x", std::string("\xff")}}).has_value());
}

// Whenever a type is read off the text and the text is JSON, it is the type
// the parse gives.
TEST(Message, LastMemberTypeIsTheTypeAParseGives) {
  // The refused rows are mostly valid JSON that merely departs from the exact ending: a space, an
  // escape, a nested object or a member after the type. In the row with escaped quotes, the
  // backslashes shift the 8 characters before the value, so they no longer equal the key.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"type":"fileChunk"})", "fileChunk"},
      {R"({"data":"YWJj","requestId":"r","type":"fileChunk"})", "fileChunk"},
      {R"({"type":"fileBegin","type":"fileChunk"})", "fileChunk"},
      {R"({"a":"\\\\","type":"x_1"})", "x_1"},
      {R"(,"type":"fileChunk"})", "fileChunk"},
      {R"({"type":"fileChunk","id":"a"})", std::nullopt},
      {R"({"a":{"type":"fileChunk"}})", std::nullopt},
      {R"({"a":"x\",\"type\":\"fileChunk\"}")", std::nullopt},
      {R"({"a":"x\",\"type\":\"fileChunk"})", std::nullopt},
      {R"({"type":"fileChunk"} )", std::nullopt},
      {R"({"type" :"fileChunk"})", std::nullopt},
      {R"({"typ\u0065":"fileChunk"})", std::nullopt},
      {R"({"type":"file Chunk"})", std::nullopt},
      {R"({"type":"fileChunk\u0041"})", std::nullopt},
      {R"({"type":""})", std::nullopt},
      {R"({"xtype":"fileChunk"})", std::nullopt},
      {R"("type":"fileChunk"})", std::nullopt},
      {R"(type":"fileChunk"})", std::nullopt},
      {R"("})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, type] : rows) {
    const std::optional<std::string_view> read = lastMemberType(text);
    EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, type) << text;
    const std::optional<Json> parsed = parseJson(text);
    // Rows that are not JSON, such as the one starting with a comma, may still give a type; they
    // skip this comparison.
    if (read && parsed) EXPECT_EQ(parsed->value("type", ""), *read) << text;
  }
}

}  // namespace
}  // namespace talvo
