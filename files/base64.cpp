#include "files/base64.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Decodes 32 characters at a time while more than 32 remain, leaving the last
// group (which may hold padding) and any rest to the scalar loop. Returns
// false at a block holding a character outside the alphabet. Nibble lookups
// classify each character and give the offset from its code to its six bits;
// two multiply-adds then pack four sextets into three bytes.
__attribute__((target("avx2"))) bool decodeBlocksAvx2(const unsigned char*& in,
                                                      const unsigned char* end,
                                                      unsigned char*& out) {
  // A character is valid when its low-nibble class and high-nibble class
  // share no bit.
  const __m256i lowClass = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highClass = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offset by high nibble; "/" shares its nibble with "+" and takes slot 1.
  const __m256i offsets = _mm256_setr_epi8(
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i packPairs = _mm256_set1_epi32(0x01400140);
  const __m256i packQuads = _mm256_set1_epi32(0x00011000);
  const __m256i byteOrder = _mm256_setr_epi8(
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  while (end - in > 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClass, low),
                            _mm256_shuffle_epi8(highClass, high))) {
      return false;
    }
    const __m256i offset =
        _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    const __m256i sextets = _mm256_add_epi8(text, offset);
    const __m256i words = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, packPairs), packQuads);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, byteOrder), laneOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    in += 32;
    out += 24;
  }
  return true;
}

// Checked once; __builtin_cpu_init is needed because this runs during static
// initialisation.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

std::optional<std::size_t> decodeBase64(std::string_view text, unsigned char* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = in + text.size();
  unsigned char* o = out;
#if defined(__x86_64__)
  if (kHasAvx2 && !decodeBlocksAvx2(in, end, o)) return std::nullopt;
#endif
  const std::size_t groups = static_cast<std::size_t>(end - in) / 4;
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
