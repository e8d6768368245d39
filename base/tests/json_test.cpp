/*
 * Pins down parseJson, compactJson, utf16Length and readBool through tables of inputs and expected
 * answers. The nesting test builds each text both with and without an integer wider than 64 bits,
 * so that one depth limit is checked on both parsers. The in-place test reads the same text from a
 * string with spare capacity and from a view, and wants the same answer.
 */
#include <gtest/gtest.h>

#include "base/json_value.h"

namespace talvo {
namespace {

TEST(Json, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA9"), 1u) << "é is one code unit";
  EXPECT_EQ(utf16Length("\xE2\x86\x92"), 1u) << "→ is one code unit";
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u) << "an emoji is a surrogate pair";
}

TEST(Json, LoneSurrogatesCannotBeHeld) {
  struct Row {
    const char* text;
    bool parses;
    const char* why;
  } rows[] = {
      {R"({"x":"\ud800"})", false, "a lone surrogate in a value"},
      {R"({"\udc00":1})", false, "in a key"},
      {R"(["a","\ud800"])", false, "in an array"},
      {R"({"x":"\ud83d\ude00"})", true, "a surrogate pair is a character"},
      {"null", true, "any value"},
  };
  for (const Row& row : rows) EXPECT_EQ(parseJson(row.text).has_value(), row.parses) << row.why;
}

TEST(Json, NumbersKeepTheirKind) {
  // 2147483648 is one past the largest signed 32-bit integer, and d is 1e20, past the unsigned
  // 64-bit limit of about 1.8e19.
  auto value = parseJson(R"({"a":2147483648,"b":1.5,"c":true,"d":100000000000000000000})");
  ASSERT_TRUE(value);
  EXPECT_TRUE((*value)["a"].is_number_integer());
  EXPECT_TRUE((*value)["b"].is_number_float());
  EXPECT_TRUE((*value)["c"].is_boolean());
  EXPECT_DOUBLE_EQ((*value)["d"].get<double>(), 1e20) << "beyond 64 bits: read as a double";
}

// Texts nested n levels deep around an innermost text; the "wide" form has an
// integer beyond 64 bits first, which sends the text to the other parser.
std::string nestedArrays(std::size_t n, const std::string& inner, bool wide) {
  // With n = 2 and inner "1" this is [[1]]; the wide form is [100000000000000000000,[1]].
  std::string text = std::string(n, '[') + inner + std::string(n, ']');
  // Index 1 is just inside the outermost bracket, so the depth stays n. One empty level would end
  // in a stray comma, so wide needs a second level or an inner text.
  if (wide) text.insert(1, "100000000000000000000,");
  return text;
}
std::string nestedObjects(std::size_t n, const std::string& inner, bool wide) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += R"({"a":)";
  text += inner + std::string(n, '}');
  // The added member comes first in the outermost object and has its own key, so the nested "a" is
  // kept and the depth does not change.
  if (wide) text.insert(1, R"("n":100000000000000000000,)");
  return text;
}

// Every reading has the same depth bound: a value inside 1024 containers is
// one too deep, whichever parser reads the text.
TEST(Json, DepthIsBoundedWhicheverParserReadsTheText) {
  struct Row {
    std::string (*nest)(std::size_t, const std::string&, bool);
    std::size_t levels;
    const char* inner;
    bool parses;
    const char* why;
  } rows[] = {
      {nestedArrays, 1024, "", true, "1024 arrays, the innermost empty"},
      {nestedArrays, 1023, "1", true, "a number inside 1023 arrays"},
      {nestedArrays, 1024, "1", false, "a number inside 1024 arrays"},
      {nestedArrays, 1025, "", false, "1025 arrays"},
      {nestedObjects, 1023, "1", true, "a number inside 1023 objects"},
      {nestedObjects, 1023, "{}", true, "1024 objects, the innermost empty"},
      {nestedObjects, 1024, "1", false, "a number inside 1024 objects"},
      {nestedObjects, 1023, "[1]", false, "a number inside 1023 objects and an array"},
      {nestedArrays, 255000, "", false, "255,000 arrays (510 KB)"},
  };
  for (const Row& row : rows) {
    for (const bool wide : {false, true}) {
      const std::string text = row.nest(row.levels, row.inner, wide);
      const std::optional<Json> value = parseJson(text);
      EXPECT_EQ(value.has_value(), row.parses) << row.why << (wide ? ", with a wide integer" : "");
      // Refused rows have no value to dereference; for accepted ones the writer must cope with the
      // same depth as the reader.
      if (value) {
        EXPECT_TRUE(compactJson(*value)) << row.why;
      }
    }
  }
}

// A body parsed where it lies must not read what follows its text: the spare
// capacity holds leftovers of a longer text here.
TEST(Json, InPlaceParsingEndsAtTheText) {
  struct Row {
    const char* text;
    const char* leftover;
  } rows[] = {
      {"12", "345"},          {"tru", "e"},         {R"({"a":1)", "}"},    {R"("ab)", R"(c")"},
      {"1e2", "0"},           {"[1,2]", ",3]"},     {"100000000000000000000", "0"}, {"", "null"},
  };
  for (const Row& row : rows) {
    const std::string text = row.text;
    // The extra sevens make the string long enough that, once shortened, it still owns
    // kJsonReadPadding bytes beyond its text.
    std::string held = text + row.leftover + std::string(kJsonReadPadding, '7');
    // Shrinking with resize keeps the capacity, so the bytes past the new terminator are still the
    // ones written above.
    held.resize(text.size());
    ASSERT_GE(held.capacity() - held.size(), kJsonReadPadding);
    const std::optional<Json> inPlace = parseJson(held);
    // A view says nothing of spare capacity, so this reading serves as the reference.
    const std::optional<Json> copied = parseJson(std::string_view(text));
    // Some rows, such as "tru" and the empty text, are no valid JSON. Whether a value came back is
    // compared first, and the values themselves only when both exist.
    EXPECT_EQ(inPlace.has_value(), copied.has_value()) << row.text;
    if (inPlace && copied) {
      EXPECT_EQ(*inPlace, *copied) << row.text;
    }
  }
}

// White space before the flag is ASCII's, without vertical tab, whatever the locale.
TEST(ReadBool, Table) {
  // Nonzero numbers count as true, 0.5 and -1 included, while null and empty containers are false.
  // The doubled backslashes leave an escape such as \t in the JSON text, which its parser then
  // turns into the character.
  struct Row {
    const char* json;
    bool value;
  } rows[] = {
      {"true", true},
      {"false", false},
      {"1", true},
      {"0", false},
      {"2", true},
      {"0.5", true},
      {"-1", true},
      {"\"yes\"", true},
      {"\"T\"", true},
      {"\"  +007\"", true},
      {"\"-0\"", false},
      {"\"no\"", false},
      {"\"\"", false},
      {"\"0x1\"", false},
      {"null", false},
      {"[]", false},
      {"{}", false},
      {"\" \\t\\n\\f\\r1\"", true},
      {"\"\\u000b1\"", false},
      {"\"\\u00a01\"", false},
  };
  for (const Row& row : rows) {
    // Json::parse throws on malformed text, so each row must be valid JSON.
    Json value = Json::parse(row.json);
    EXPECT_EQ(readBool(&value), row.value) << row.json;
  }
  EXPECT_FALSE(readBool(nullptr)) << "a missing value";
}

}  // namespace
}  // namespace talvo
