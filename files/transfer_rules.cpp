/*
 * Checks values taken from a JSON message, and builds or recognises file names. The readers give
 * an empty result or nullptr both for a member of the wrong type and for one out of bounds, so
 * callers have one refusal to handle. The new names are put together from the same prefixes and
 * suffix that leftoverPartName takes off again, so both sides must change together.
 */
#include "files/transfer_rules.h"

#include "base/json_value.h"
#include "base/unicode_text.h"
#include "base/uuid_text.h"
#include "protocol/file_transfer.h"

namespace talvo::files {

namespace {

using protocol::file_transfer::kMaxIdUnits;
using protocol::file_transfer::kMaxNameBytes;
using protocol::file_transfer::kMaxNameUnits;
using protocol::file_transfer::kMaxRequestIdUnits;
constexpr std::string_view kForbidden = "<>:\"/\\|?*";
constexpr double kMaxSize = static_cast<double>(protocol::file_transfer::kMaxFileBytes);

constexpr std::string_view kPartPrefix = ".talvo-";
constexpr std::string_view kProbePrefix = ".talvo-prepare-";
constexpr std::string_view kPartSuffix = ".part";

}  // namespace

std::optional<std::string> fileRequestId(const Json& body) {
  const std::string* requestId = stringMember(body, "requestId");
  // An empty request id passes, unlike an empty transfer id.
  if (!requestId || utf16Length(*requestId) > kMaxRequestIdUnits) return std::nullopt;
  return *requestId;
}

const std::string* transferIdOf(const Json& body) {
  const std::string* id = stringMember(body, "id");
  if (!id || id->empty() || utf16Length(*id) > kMaxIdUnits) return nullptr;
  return id;
}

std::optional<std::uint64_t> announcedSize(const Json* size) {
  if (!size || !size->is_number()) return std::nullopt;
  const double value = size->get<double>();
  // The negated test also refuses NaN, which compares false with >=. The upper bound has to come
  // before the cast, since converting a double that does not fit is undefined.
  if (!(value >= 0) || value > kMaxSize) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(value);
  // 12.5 is cut to 12 and no longer equal, so it is refused; 12.0 passes.
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

bool validTransferName(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& name = value.get_ref<const std::string&>();
  if (!validUtf8(name)) return false;
  const std::size_t units = utf16Length(name);
  // Refusing the empty name here is what allows name.back() below.
  if (units < 1 || units > kMaxNameUnits) return false;
  if (name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  if (name.size() > kMaxNameBytes) return false;
  // The forbidden characters are ASCII, so a byte search finds them.
  if (name.find_first_of(kForbidden) != std::string::npos) return false;
  return validUtf8WithoutControls(name);
}

std::string newPartName() { return std::string(kPartPrefix) + randomUpperUUID() + std::string(kPartSuffix); }

std::string newProbeName() { return std::string(kProbePrefix) + randomUpperUUID() + std::string(kPartSuffix); }

bool leftoverPartName(std::string_view name) {
  if (name.size() < kPartSuffix.size() || name.substr(name.size() - kPartSuffix.size()) != kPartSuffix) return false;
  name.remove_suffix(kPartSuffix.size());
  // The probe prefix first: it begins with the part prefix.
  for (std::string_view prefix : {kProbePrefix, kPartPrefix}) {
    // The first prefix that matches decides, so a wrong UUID after it is not tried against the
    // other prefix.
    if (name.substr(0, prefix.size()) == prefix) return canonicalUpperUUID(name.substr(prefix.size()));
  }
  return false;
}

std::string countedName(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" with 1 becomes "a.tar (1).gz".
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return base + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace talvo::files
