// The owner rule for account profiles and the token shape, against a separate
// reading: the profile is parsed by nlohmann's own parser, the e-mail compared
// after an ASCII lower-casing, every other byte as it is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_value.h"
#include "build_settings.h"
#include "labaccess/lab_account_access.h"

namespace {

using talvo::Json;

bool ownerReading(const std::string& body, int status) {
  if (status != 200 || body.size() > 65536) return false;
  // With exceptions turned off, a parse error comes back as a discarded value, which the next line
  // refuses.
  const Json profile = Json::parse(body, nullptr, false);
  if (profile.is_discarded() || !profile.is_object()) return false;
  const auto email = profile.find("email");
  if (email == profile.end() || !email->is_string()) return false;
  std::string lower = email->get<std::string>();
  // Only A to Z change, so the result does not depend on the locale and the bytes of a UTF-8
  // character stay as they are.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the profile's side was lower-cased, so the constant can match only if it has no ASCII
  // capitals.
  if (lower != talvo::settings::kLabOwnerEmail) return false;
  const auto verified = profile.find("email_verified");
  // The type is tested first because get<bool> throws on another type; the string "true" therefore
  // counts as not verified.
  return verified != profile.end() && verified->is_boolean() && verified->get<bool>();
}

bool tokenReading(const std::string& token) {
  if (token.empty() || token.size() > 128) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Any odd first byte gives 200, so the body rules are reached often. An even one is added: 0
  // still gives 200, 2 gives 202 and 254 gives 454.
  const int status = data[0] & 1 ? 200 : 200 + data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool application = talvo::TALVOLabProfileIsOwner(body, status);
  const bool reading = ownerReading(body, status);
  if (application != reading) {
    std::fprintf(stderr, "owner rule: the application says %d, the separate reading %d\n", application, reading);
    std::abort();
  }
  // The bytes are wrapped as a JSON string, not parsed, so both token checks see the same text.
  const Json token = body;
  if (talvo::TALVOLabTokenIsValid(&token) != tokenReading(body)) {
    std::fprintf(stderr, "token shape: the two readings differ\n");
    std::abort();
  }
  return 0;
}
