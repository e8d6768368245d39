// The lab page's commands: a message is obeyed only when it comes from the
// lab page itself (its start file, in the main frame of the lab view) while
// the owner is verified; then it is forwarded to the hosted page's lab bridge
// or carried out here (switch off, export, code runs).
//
// Threads: main thread only, the hosted page's answers included. Lifetime:
// owned by PerformanceLab, after the pieces it drives; an answer that comes
// after its destruction is dropped.
#pragma once

#include <string>

#include "base/frame_facts.h"
#include "base/json.h"
#include "base/weak_guard.h"
#include "lab/lab_owner.h"
#include "platform/main_thread.h"

namespace talvo {

class LabCodeRunner;
class LabExport;
class LabReports;

class LabCommands {
 public:
  // switchOff: the lab's own switch, to off.
  LabCommands(LabOwner& owner, std::string startFile, LabReports& reports, LabCodeRunner& codeRunner,
              LabExport& exporter, platform::Task switchOff);
  LabCommands(const LabCommands&) = delete;
  LabCommands& operator=(const LabCommands&) = delete;

  // A message the lab view's page posted, not yet parsed.
  void handle(const std::string& handler, const FrameFacts& frame, const std::string& bodyJSON);

 private:
  void obey(const FrameFacts& frame, const Json& body);
  void prepareCodeRun();

  LabOwner& owner_;
  const std::string startFile_;
  LabReports& reports_;
  LabCodeRunner& codeRunner_;
  LabExport& exporter_;
  platform::Task switchOff_;
  WeakGuard guard_;
};

}  // namespace talvo
