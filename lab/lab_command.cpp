/*
 * Turns a JSON object with an "action" string into a LabCommand by exact lookup in a fixed table.
 * A forwarded action carries newly built JSON with only the action and, for "duration", its
 * seconds, so other members of the body are dropped; the other kinds carry empty text.
 */
#include "lab/lab_command.h"

#include <array>
#include <utility>

#include "base/json_value.h"

namespace talvo {

namespace {

using Kind = LabCommand::Kind;

// The array length must equal the number of rows: a spare entry would hold a null name, which the
// lookup must not compare with a string.
constexpr std::array<std::pair<const char*, Kind>, 11> kActions = {{
    {"start", Kind::Forward},
    {"stop", Kind::Forward},
    {"duration", Kind::Forward},
    {"diagnose", Kind::Forward},
    {"repair", Kind::Forward},
    {"undo", Kind::Forward},
    {"disable", Kind::Disable},
    {"export", Kind::Export},
    {"ai-prepare", Kind::Prepare},
    {"ai-apply", Kind::Apply},
    {"ai-restore", Kind::Restore},
}};

}  // namespace

std::optional<LabCommand> readLabCommand(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const std::string* action = stringMember(body, "action");
  if (!action) return std::nullopt;
  for (const auto& [name, kind] : kActions) {
    if (*action != name) continue;
    if (kind != Kind::Forward) return LabCommand{kind, {}};
    Json forwarded = {{"action", *action}};
    if (*action == "duration") {
      // 300.0 is the number 300; the string "300" is not a number.
      const Json* seconds = member(body, "seconds");
      if (!seconds || !seconds->is_number()) return std::nullopt;
      const double value = seconds->get<double>();
      if (value != 300 && value != 600) return std::nullopt;
      // The original number is copied, not the double used for the test.
      forwarded["seconds"] = *seconds;
    }
    std::optional<std::string> text = compactJson(forwarded);
    if (!text) return std::nullopt;
    return LabCommand{kind, std::move(*text)};
  }
  return std::nullopt;
}

}  // namespace talvo
