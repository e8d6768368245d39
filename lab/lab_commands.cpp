#include "lab/lab_commands.h"

#include <optional>
#include <utility>

#include "base/json_value.h"
#include "base/url.h"
#include "lab/lab_code_runner.h"
#include "lab/lab_command.h"
#include "lab/lab_export.h"
#include "lab/lab_reports.h"
#include "lab/performance_lab.h"
#include "protocol/lab.h"

namespace talvo {

namespace {


}  // namespace

LabCommands::LabCommands(LabOwner& owner, std::string startFile, LabReports& reports, LabCodeRunner& codeRunner,
                         LabExport& exporter, platform::Task switchOff)
    : owner_(owner),
      startFile_(std::move(startFile)),
      reports_(reports),
      codeRunner_(codeRunner),
      exporter_(exporter),
      switchOff_(std::move(switchOff)) {}

void LabCommands::handle(const std::string& handler, const FrameFacts& frame, const std::string& bodyJSON) {
  if (handler != kLabCommandHandler || bodyJSON.size() > kMaxLabCommandLength) return;
  std::optional<Json> body = parseJson(bodyJSON);
  if (body) obey(frame, *body);
}

void LabCommands::obey(const FrameFacts& frame, const Json& body) {
  // Only the lab page itself, loaded from its start file in the main frame,
  // gives commands, and only while the owner is verified.
  if (!owner_.labOwnerAuthorized() || !frame.isMainFrame) return;
  const std::optional<UrlParts> url = parseUrl(frame.url);
  const std::optional<std::string> path = url ? decodedPath(url->path) : std::nullopt;
  if (!url || url->scheme != "file" || path != startFile_ || !body.is_object()) return;
  const std::optional<LabCommand> command = readLabCommand(body);
  if (!command) return;
  switch (command->kind) {
    case LabCommand::Kind::Apply:
      codeRunner_.runLabCode("apply", std::nullopt);
      break;
    case LabCommand::Kind::Restore:
      codeRunner_.runLabCode("restore", std::nullopt);
      break;
    case LabCommand::Kind::Prepare:
      prepareCodeRun();
      break;
    case LabCommand::Kind::Disable:
      switchOff_();
      break;
    case LabCommand::Kind::Export:
      exporter_.run();
      break;
    case LabCommand::Kind::Forward:
      // The hosted page's answer and errors are not looked at.
      if (owner_.labMainTrusted()) {
        owner_.evaluateInMainView(std::string(protocol::lab::kCommandCall) + command->forwarded + ")",
                                  [](bool, std::string) {});
      }
      break;
  }
}

void LabCommands::prepareCodeRun() {
  if (!owner_.labMainTrusted()) return;
  // The run is stopped first so that the report covers it; without a valid
  // report in the answer the last one received is analysed, if any.
  owner_.evaluateInMainView(protocol::lab::kStopForCode, [this, alive = guard_.token()](bool, std::string resultJSON) {
    if (!alive.alive()) return;
    std::optional<std::string> data;
    if (std::optional<Json> answer = parseJson(resultJSON)) data = reports_.accept(*answer);
    codeRunner_.runLabCode("prepare", data ? data : reports_.last());
  });
}

}  // namespace talvo
