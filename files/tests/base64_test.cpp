/*
 * Checks the strict base64 decoder from three sides: a table of accepted and refused texts, round
 * trips through an encoder, and one wrong character put at each position of a long text. Every
 * text goes through decode, which hands back the bytes or nullopt, so a refusal and a valid empty
 * result stay distinct.
 */
#include "files/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/encoding.h"

namespace talvo {
namespace {

std::optional<std::string> decode(std::string_view text) {
  // The buffer gets the capacity computed from the text's length; the size known after decoding
  // then cuts it, so "TQ==" comes back as one byte without filler zeros.
  std::string out(base64DecodedCapacity(text.size()), '\0');
  std::optional<std::size_t> size = decodeBase64(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

std::string encode(const std::string& bytes) { return testsupport::base64(bytes); }

struct DecodeCase {
  std::string text;
  std::optional<std::string> bytes;
  const char* reason;
};

TEST(StrictBase64, DecodesOnlyPaddedStandardAlphabet) {
  using namespace std::string_literals;
  // The s suffix keeps NUL bytes in the literals. In "TR==" the two characters stand for 010011
  // and 010001: the first eight bits give 'M' and the last four are dropped.
  const std::vector<DecodeCase> cases = {
      {"", ""s, "empty text is valid and decodes to nothing"},
      {"TWFu", "Man"s, "one whole group"},
      {"TWE=", "Ma"s, "one padding character"},
      {"TQ==", "M"s, "two padding characters"},
      {"TWFuTWE=", "ManMa"s, "padding after a whole group"},
      {"+/+/", "\xFB\xFF\xBF"s, "the two last alphabet characters"},
      {"AAAA", "\0\0\0"s, "zero bytes"},
      {"TR==", "M"s, "bits past the last byte are ignored"},
      {"TWE", std::nullopt, "padding is required"},
      {"TQ", std::nullopt, "padding is required"},
      {"TQ=", std::nullopt, "length not a multiple of four"},
      {"T===", std::nullopt, "three padding characters"},
      {"====", std::nullopt, "padding only"},
      {"TQ==TWFu", std::nullopt, "padding before the end"},
      {"TW=u", std::nullopt, "padding inside the last group"},
      {"TW u", std::nullopt, "a space"},
      {"TWF\n", std::nullopt, "a line feed"},
      {"TWFu\r\nTWFu", std::nullopt, "a line break between groups"},
      {"TWF-", std::nullopt, "URL-safe alphabet"},
      {"TWF_", std::nullopt, "URL-safe alphabet"},
      {"TWF\0"s, std::nullopt, "a NUL byte"},
      {"TW\xC3\xA9", std::nullopt, "a non-ASCII character"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode(c.text), c.bytes) << c.reason;
  }
}

TEST(StrictBase64, RoundTripsEveryLengthAgainstOpenSSL) {
  std::mt19937 random(7);
  std::vector<std::size_t> lengths;
  // Lengths 1 to 64 pass through all three padding forms; 32767 and 32768 leave one and two bytes
  // after 10922 whole groups.
  for (std::size_t n = 1; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(32767);
  lengths.push_back(32768);
  for (std::size_t n : lengths) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    EXPECT_EQ(decode(encode(bytes)), bytes) << n << " bytes";
  }
}

TEST(StrictBase64, InvalidCharacterFoundAtEveryPosition) {
  // 132 characters: several 32-character vector blocks, then the last group.
  const std::string valid = encode(std::string(99, 'x'));
  // The neighbours of each alphabet range, padding, white space and bytes
  // outside ASCII.
  const std::string bad = std::string("!*,-.:@[`{=_ \n\0\x7F\x80\xFF", 18);
  // The valid text encodes 99 bytes, 33 whole groups, so it holds no padding and each position
  // starts out as an alphabet character.
  for (char c : bad) {
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (c == '=' && i + 1 == valid.size()) continue;  // a final "=" is padding
      std::string text = valid;
      text[i] = c;
      EXPECT_EQ(decode(text), std::nullopt) << "character " << int(c) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace talvo
