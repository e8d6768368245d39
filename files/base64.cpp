#include "files/base64.h"

#include <array>
#include <cstdint>

namespace talvo {

namespace {

// Any table value with this bit set marks a character outside the alphabet.
constexpr std::uint32_t kInvalid = 0x01000000;

// One table per position in a group of four: each character's six bits
// already shifted into place, so a group decodes with three ORs.
constexpr std::array<std::uint32_t, 256> sextets(int shift) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint32_t, 256> table{};
  for (auto& value : table) value = kInvalid;
  for (std::uint32_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = i << shift;
  }
  return table;
}

constexpr auto kFirst = sextets(18);
constexpr auto kSecond = sextets(12);
constexpr auto kThird = sextets(6);
constexpr auto kFourth = sextets(0);

inline std::uint32_t group(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return kFirst[a] | kSecond[b] | kThird[c] | kFourth[d];
}

}  // namespace

std::optional<std::size_t> decodeBase64(std::string_view text, unsigned char* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  unsigned char* o = out;
  // Invalid characters are collected across the whole text and checked once,
  // which keeps the loop free of branches.
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3) {
    const std::uint32_t v = group(in[0], in[1], in[2], in[3]);
    seen |= v;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  // The last group may end in "=" or "==", nowhere else.
  unsigned char third = in[2];
  unsigned char fourth = in[3];
  std::size_t bytes = 3;
  if (fourth == '=') {
    fourth = 'A';
    bytes = 2;
    if (third == '=') {
      third = 'A';
      bytes = 1;
    }
  }
  const std::uint32_t v = group(in[0], in[1], third, fourth);
  seen |= v;
  if (seen & kInvalid) return std::nullopt;
  o[0] = static_cast<unsigned char>(v >> 16);
  if (bytes > 1) o[1] = static_cast<unsigned char>(v >> 8);
  if (bytes > 2) o[2] = static_cast<unsigned char>(v);
  return static_cast<std::size_t>(o - out) + bytes;
}

}  // namespace talvo
