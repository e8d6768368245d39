// The SHA-256 of a transfer's bytes as they arrive, with OpenSSL's EVP.
//
// Threads: belongs to its owner's thread or queue (the receiver's: the file
// queue); not shared.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace talvo::files {

class TransferDigest {
 public:
  TransferDigest();
  ~TransferDigest();
  TransferDigest(const TransferDigest&) = delete;
  TransferDigest& operator=(const TransferDigest&) = delete;

  // Starts over with no bytes; false when the digest cannot be started.
  bool restart();
  bool add(const unsigned char* data, std::size_t length);
  // Whether hex is the digest of the bytes added since restart, as
  // hexadecimal digits of either case. The running digest is left as it is.
  bool matchesHex(std::string_view hex) const;

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context_;
};

}  // namespace talvo::files
