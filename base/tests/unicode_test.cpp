// The Unicode helpers against GLib, whose answers the rules kept before.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "base/unicode_category.h"
#include "base/unicode_text.h"

namespace talvo {
namespace {

// Folds GLib's many types into the three answers compared here; whatever is neither control nor
// format is Other.
UnicodeCategory glibCategory(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
      return UnicodeCategory::Control;
    case G_UNICODE_FORMAT:
      return UnicodeCategory::Format;
    default:
      return UnicodeCategory::Other;
  }
}

TEST(UnicodeCategory, MatchesGLibForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // ASSERT stops at the first mismatch, where EXPECT could print over a million; the code point
    // is shown in hexadecimal.
    ASSERT_EQ(unicodeCategory(c), glibCategory(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, EveryScalarValueDecodesAsGLibEncodesIt) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are no scalar values and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[6];
    // GLib writes up to six bytes without a terminator and returns the count. The explicit length
    // also keeps U+0000 as a one-byte string instead of an empty one.
    const std::string text(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
    ASSERT_TRUE(validUtf8(text)) << std::hex << static_cast<unsigned>(c);
    std::size_t at = 0;
    ASSERT_EQ(nextCodePoint(text, at), c) << std::hex << static_cast<unsigned>(c);
    // The position must land exactly on the end, which checks the sequence length as well as the
    // value.
    ASSERT_EQ(at, text.size()) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, MalformedTextTable) {
  const struct {
    std::string text;
    const char* reason;
  } rows[] = {
      {"\xC0\x80", "overlong NUL"},           {"\xE0\x80\xAF", "overlong slash"}, {"\xED\xA0\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "past U+10FFFF"},  {"\xE2\x82", "cut short"},          {"\x80", "a lone continuation byte"},
      {"a\xFF!", "a byte that never occurs"},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(validUtf8(row.text)) << row.reason;
    EXPECT_FALSE(g_utf8_validate(row.text.data(), static_cast<gssize>(row.text.size()), nullptr)) << row.reason;
  }
}

}  // namespace
}  // namespace talvo
