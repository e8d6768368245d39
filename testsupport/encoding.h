// Reference encodings for tests, fuzz targets and benchmarks: base64 and
// SHA-256 as OpenSSL computes them, to build and check what the file
// receiver is sent. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvo::testsupport {

// Standard base64 with "=" padding and no line breaks.
std::string base64(std::string_view bytes);

// The SHA-256 digest of bytes in lower-case hexadecimal (64 characters).
std::string sha256Hex(std::string_view bytes);

// A digest's bytes in lower-case hexadecimal, two characters each.
std::string hexDigest(const unsigned char* digest, unsigned int length);

}  // namespace talvo::testsupport
