// The performance lab's native side, made of one piece per job: the
// window and its view (LabWindow), the tick (LabTick), the reports and the
// lab queue (LabReports), the export (LabExport), the lab page's commands
// (LabCommands) and the code runner (LabCodeRunner). PerformanceLab itself is
// the on/off switch: it starts and ends lab periods, shows and hides the
// window with the application, and wires the pieces together.
//
// Threads: the switch and every piece's state belong to the main thread;
// the pieces say what they hand to the lab queue
// ("com.talvo.performance-reports") or to a thread of their own.
// Lifetime: owned by the controller. Destroying it stops the timer, runs the
// queued writes and drops their outcomes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "base/json.h"
#include "base/weak_guard.h"
#include "lab/lab_code_runner.h"
#include "lab/lab_commands.h"
#include "lab/lab_export.h"
#include "lab/lab_owner.h"
#include "lab/lab_reports.h"
#include "lab/lab_tick.h"
#include "platform/process_probe.h"
#include "platform/process_runner.h"
#include "platform/roles.h"
#include "protocol/lab.h"

namespace talvo {

namespace platform {
class Views;
}

class LabWindow;

inline constexpr const char* kLabQueueLabel = "com.talvo.performance-reports";
inline constexpr const char* kLabWindowTitle = "TALVO AI PERFORMANCE LAB";
inline constexpr Size kLabContentSize{1120, 780};
inline constexpr Size kLabMinSize{760, 560};
inline constexpr const char* kLabFolderName = protocol::lab::kWebFolder;
inline constexpr const char* kLabCommandHandler = protocol::lab::kCommandHandler;
inline constexpr const char* kLabCommandScript = protocol::lab::kCommandScript;
inline constexpr const char* kLabSaveFailed = "No se pudo guardar el informe local. Revisa espacio y permisos.";
inline constexpr std::size_t kMaxLabRenderBytes = protocol::lab::kMaxRenderBytes;
inline constexpr const char* kLabExportName = "TALVO-performance.json";
// A lab command is a small object; anything near this is not one.
inline constexpr std::size_t kMaxLabCommandLength = protocol::lab::kMaxCommandLength;

class PerformanceLab final {
 public:
  using Delegate = LabOwner;

  // The roles the lab uses, all owned by the backend for the whole run.
  struct Roles {
    platform::MainThread& main;
    platform::QueueMaker& queues;
    platform::TimerMaker& timers;
    platform::ProcessProbe& probe;
    platform::Views& views;
    platform::DetachedWork& detached;
    platform::ProcessRunner& processes;
  };

  // resourceDir holds "performance_lab_web" and the code runner's script;
  // dataFolder is $XDG_DATA_HOME. codePython: the interpreter of code runs,
  // none in a build without the code runner.
  PerformanceLab(const Roles& roles, Delegate& delegate, std::string resourceDir, const std::string& dataFolder,
                 std::optional<std::string> codePython = std::nullopt);
  ~PerformanceLab();
  PerformanceLab(const PerformanceLab&) = delete;
  PerformanceLab& operator=(const PerformanceLab&) = delete;

  // Switches the lab on (only for the verified owner) or off. Every accepted
  // call, also one in the current direction, starts a new lab period.
  void applyLabEnabled(bool enabled);
  // One tick: sample the process, hand the sample to the hosted page, render
  // its answer on the lab page. The timer calls it every second.
  void pollLab();
  // Validates a report an answer carried and, when valid, keeps and saves
  // it. The validated report data, when there was one.
  std::optional<std::string> acceptReport(const Json& answer) { return reports_.accept(answer); }
  // The application is hidden (its Hide command): the lab window goes with
  // the main window while the lab stays on.
  void hideWithApplication();
  // The application is activated again: a lab window hidden with it comes
  // back, if the lab is still on.
  void showWithApplication();
  // At quit: stops the timer and waits for the queued report and export
  // writes; a code run still going is not waited for.
  void willTerminate();

  bool enabled() const { return period_.enabled; }
  bool pollPending() const { return tick_.pending(); }
  std::uint64_t generation() const { return period_.generation.value(); }
  const std::optional<std::string>& lastReport() const { return reports_.last(); }
  std::string reportFolder() const { return reports_.folder(); }
  std::string startFile() const;
  LabCodeRunner& codeRunner() { return *codeRunner_; }

 private:
  class WindowEvents;

  // The tick's answer: its report is kept, then the payload is rendered.
  void tickAnswered(TickAnswer answer);
  void showCodeStatus(const Json& status);

  platform::MainThread& main_;
  Delegate& delegate_;
  LabPeriod period_;
  // The lab window was hidden with the application; any switch clears it.
  bool hiddenWithApplication_ = false;

  std::unique_ptr<WindowEvents> windowEvents_;
  std::unique_ptr<LabWindow> window_;
  LabTick tick_;
  LabReports reports_;
  // Reads its status file on the report queue: it goes first.
  std::unique_ptr<LabCodeRunner> codeRunner_;
  LabExport export_;
  LabCommands commands_;
  WeakGuard guard_;
};

}  // namespace talvo
