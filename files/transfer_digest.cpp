/*
 * Hashes bytes piece by piece with SHA-256 and compares the result with hexadecimal text. restart
 * must have succeeded before add, and add may then be called repeatedly; matchesHex can be asked
 * between two adds.
 */
#include "files/transfer_digest.h"

#include <openssl/evp.h>

namespace talvo::files {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void TransferDigest::Deleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

TransferDigest::TransferDigest() : context_(EVP_MD_CTX_new()) {}

TransferDigest::~TransferDigest() = default;

bool TransferDigest::restart() { return context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1; }

bool TransferDigest::add(const unsigned char* data, std::size_t length) {
  return EVP_DigestUpdate(context_.get(), data, length) == 1;
}

bool TransferDigest::matchesHex(std::string_view hex) const {
  // The final step ends a context, so it runs on a copy.
  const std::unique_ptr<EVP_MD_CTX, Deleter> copy(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // The order matters: the final step sets digestLength, which the size test then reads. With 32
  // digest bytes hex must have 64 characters, which keeps the index 2 * i + 1 in range.
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &digestLength) != 1 || hex.size() != 2 * digestLength) {
    return false;
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < digestLength; ++i) {
    if (asciiLower(hex[2 * i]) != kHex[digest[i] >> 4] || asciiLower(hex[2 * i + 1]) != kHex[digest[i] & 0xF]) {
      return false;
    }
  }
  return true;
}

}  // namespace talvo::files
