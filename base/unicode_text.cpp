/*
 * Validates UTF-8 with simdjson and decodes it one code point at a time to look for control and
 * format characters.
 */
#include "base/unicode_text.h"

#include <simdjson.h>

#include "base/unicode_category.h"

namespace talvo {

bool validUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

char32_t nextCodePoint(std::string_view validText, std::size_t& at) {
  const auto byte = [&validText](std::size_t i) { return static_cast<unsigned char>(validText[i]); };
  const unsigned char lead = byte(at);
  // The lead byte gives the length and the top bits; each continuation byte
  // adds six.
  std::size_t length = 1;
  char32_t c = lead;
  // Tested from the longest form down, since 0xF0 also passes the lower bounds. For E2 86 92, c
  // goes from 0x2 to 0x86 to 0x2192.
  if (lead >= 0xF0) {
    length = 4;
    c = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    c = lead & 0x1F;
  }
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

bool validUtf8WithoutControls(std::string_view text) {
  // Must come first: nextCodePoint reads continuation bytes without checking that they exist.
  if (!validUtf8(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const UnicodeCategory category = unicodeCategory(nextCodePoint(text, at));
    if (category == UnicodeCategory::Control || category == UnicodeCategory::Format) return false;
  }
  return true;
}

}  // namespace talvo
