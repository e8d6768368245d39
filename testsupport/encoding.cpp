/*
 * Wraps OpenSSL's base64 encoder and SHA-256 digest and returns their results as strings.
 */
#include "testsupport/encoding.h"

#include <openssl/evp.h>

#include <cstdio>

namespace talvo::testsupport {

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes; 4 bytes need 8 + 1.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string hexDigest(const unsigned char* digest, unsigned int length) {
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two hex digits and the terminating NUL fill this exactly.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hexDigest(digest, length);
}

}  // namespace talvo::testsupport
