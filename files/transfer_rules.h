// The rules for what the page sends about a file (its request id, transfer
// id, name and size) and for the names this receiver gives its own files in
// the receiving folder. Pure functions, except that the new names are random;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace talvo::files {

// "requestId" when it is a string of at most 96 UTF-16 code units, else empty.
std::optional<std::string> fileRequestId(const Json& body);

// "id" when it is a string of 1 to 96 UTF-16 code units, else nullptr.
const std::string* transferIdOf(const Json& body);

// The announced size: a number that is integral and within 0 ... 2^31.
std::optional<std::uint64_t> announcedSize(const Json* size);

// Whether a page value may be used as a file name in the folder: a string of
// valid UTF-8, 1 to 180 UTF-16 code units and at most 230 bytes, not "." or
// "..", not ending with a space or ".", and free of <>:"/\|?* and of the
// general categories Cc and Cf.
bool validTransferName(const Json& value);

// A new part file name, ".talvo-<UUID>.part", and a new probe file name,
// ".talvo-prepare-<UUID>.part", the UUID random in canonical upper-case text.
std::string newPartName();
std::string newProbeName();

// Whether name is one that newPartName or newProbeName gives.
bool leftoverPartName(std::string_view name);

// The name with the counter n before its extension: "informe.pdf" ->
// "informe (1).pdf". A leading "." does not start an extension, so ".oculto"
// -> ".oculto (1)".
std::string countedName(const std::string& name, int n);

}  // namespace talvo::files
