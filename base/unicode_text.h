// UTF-8 text as the page rules read it: validation, decoding and the check
// for control and format characters. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvo {

// Whether text is well-formed UTF-8: no overlong form, no surrogate, nothing
// past U+10FFFF, no sequence cut short. A NUL byte is valid.
bool validUtf8(std::string_view text);

// The code point that starts at validText[at], in text that validUtf8
// accepted; at moves past it.
char32_t nextCodePoint(std::string_view validText, std::size_t& at);

// Whether text is valid UTF-8 without a character of the general categories
// Cc and Cf (unicode_category.h).
bool validUtf8WithoutControls(std::string_view text);

}  // namespace talvo
