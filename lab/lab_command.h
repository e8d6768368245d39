// What the lab page's command object asks for. Pure: no state, no threads
// (the main thread calls it).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace talvo {

struct LabCommand {
  enum class Kind { Forward, Disable, Export, Prepare, Apply, Restore };
  Kind kind = Kind::Forward;
  // Forward only: the command for the hosted page's lab bridge as compact
  // JSON, built here with "action" and, for "duration", "seconds" alone.
  std::string forwarded;
};

// The command a body names: its "action" is one of the eleven actions,
// matched case-sensitively, and a "duration" carries "seconds" equal to the
// number 300 or 600. Nothing for any other body: the command is dropped.
std::optional<LabCommand> readLabCommand(const Json& body);

}  // namespace talvo
