// Lab page command objects of any shape. Checked against a separate reading
// of the rule: a command is taken only when "action" is one of the eleven
// actions written exactly; a "duration" only with "seconds" the number 300 or
// 600; what goes to the hosted page holds "action" and, for "duration",
// "seconds" alone, and reads back as that object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_value.h"
#include "lab/lab_command.h"

namespace {

using talvo::Json;
using talvo::LabCommand;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool isForwarded(const std::string& action) {
  return action == "start" || action == "stop" || action == "duration" || action == "diagnose" ||
         action == "repair" || action == "undo";
}

// The kind the rule gives an action, or false for a word that is no action.
bool expectedKind(const std::string& action, LabCommand::Kind& kind) {
  if (isForwarded(action)) kind = LabCommand::Kind::Forward;
  else if (action == "disable") kind = LabCommand::Kind::Disable;
  else if (action == "export") kind = LabCommand::Kind::Export;
  else if (action == "ai-prepare") kind = LabCommand::Kind::Prepare;
  else if (action == "ai-apply") kind = LabCommand::Kind::Apply;
  else if (action == "ai-restore") kind = LabCommand::Kind::Restore;
  else return false;
  return true;
}

bool allowedSeconds(const Json& seconds) {
  return seconds.is_number() && (seconds.get<double>() == 300.0 || seconds.get<double>() == 600.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Json> body = talvo::parseJson(std::string(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  const std::optional<LabCommand> command = talvo::readLabCommand(*body);

  LabCommand::Kind kind{};
  const bool named = body->is_object() && body->contains("action") && (*body)["action"].is_string() &&
                     expectedKind((*body)["action"].get<std::string>(), kind);
  const bool taken = named && ((*body)["action"] != "duration" ||
                               (body->contains("seconds") && allowedSeconds((*body)["seconds"])));
  if (taken != command.has_value()) fail(taken ? "a valid command was dropped" : "an invalid command was taken");
  if (!command) return 0;
  if (command->kind != kind) fail("the command has another kind than its action");

  const std::string action = (*body)["action"].get<std::string>();
  if (kind != LabCommand::Kind::Forward) {
    if (!command->forwarded.empty()) fail("a native command carries a forwarded text");
    return 0;
  }
  const std::optional<Json> forwarded = talvo::parseJson(command->forwarded);
  if (!forwarded || !forwarded->is_object()) fail("the forwarded command is not an object");
  if ((*forwarded)["action"] != action) fail("the forwarded command names another action");
  const std::size_t keys = action == "duration" ? 2 : 1;
  if (forwarded->size() != keys) fail("the forwarded command carries other fields");
  if (action == "duration" && (*forwarded)["seconds"].get<double>() != (*body)["seconds"].get<double>()) {
    fail("the forwarded duration differs from the one asked for");
  }
  return 0;
}
