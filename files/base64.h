// Strict base64 decoding for received chunks: the standard alphabet
// (A-Z a-z 0-9 + /) with "=" padding required, so the length is a multiple
// of four. White space, line breaks, the URL-safe alphabet and any other
// character make the text invalid. Bits past the last whole byte of a padded
// group are ignored. Uses AVX2 where the processor has it. Pure function; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace talvo {

// The most bytes that a text of `length` characters can decode to.
constexpr std::size_t base64DecodedCapacity(std::size_t length) { return length / 4 * 3; }

// Decodes text into out, which has room for base64DecodedCapacity(text.size())
// bytes. Returns the number of bytes written, or empty when the text is not
// strict base64 (out may then hold partial output).
std::optional<std::size_t> decodeBase64(std::string_view text, unsigned char* out);

}  // namespace talvo
