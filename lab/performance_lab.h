// The performance lab's native side: the on/off switch, the lab window and
// its web view, the one-second tick that samples the process and passes the
// sample to the hosted page's lab bridge, the reports the hosted page
// completes (validated, kept as the last report, saved once per id), the lab
// page's commands (forwarded to the hosted page, or carried out here: switch
// off, export, code runs) and the code runner.
//
// Threads: everything here runs on the main thread: the switch, the timer,
// the views' callbacks, evaluation completions and the save dialog's answer.
// Report files and exports are written by work on the lab queue
// ("com.talvo.performance-reports"), which also reads the code runner's
// status file; each outcome comes back by MainThread::post, checked against
// the lifetime token. A code run has a thread of its own (LabCodeRunner).
// Lifetime: owned by the controller. Destroying it stops the timer, runs the
// queued writes and drops their outcomes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "base/weak_guard.h"
#include "lab/lab_code_runner.h"
#include "lab/lab_command.h"
#include "lab/lab_report.h"
#include "platform/platform.h"
#include "platform/queue_bound.h"

namespace talvo {

inline constexpr const char* kLabQueueLabel = "com.talvo.performance-reports";
inline constexpr const char* kLabWindowTitle = "TALVO AI PERFORMANCE LAB";
inline constexpr Size kLabContentSize{1120, 780};
inline constexpr Size kLabMinSize{760, 560};
inline constexpr const char* kLabFolderName = "performance_lab_web";
inline constexpr const char* kLabCommandHandler = "talvoLab";
inline constexpr const char* kLabCommandScript =
    "window.talvoLabCommand=command=>window.webkit.messageHandlers.talvoLab.postMessage(command);";
inline constexpr const char* kLabSaveFailed = "No se pudo guardar el informe local. Revisa espacio y permisos.";
inline constexpr std::size_t kMaxLabRenderBytes = 4194304;
inline constexpr const char* kLabExportName = "TALVO-performance.json";
// A lab command is a small object; anything near this is not one.
inline constexpr std::size_t kMaxLabCommandLength = 1 << 20;

class PerformanceLab final : public platform::WebViewDelegate, public platform::WindowDelegate {
 public:
  // What the lab asks of its owner; main thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The signed-in account is the verified lab owner.
    virtual bool labOwnerAuthorized() const = 0;
    // The main view shows the trusted home page (trustedLabMain).
    virtual bool labMainTrusted() const = 0;
    // Evaluates script in the main view; done gets its result as JSON text.
    virtual void evaluateInMainView(const std::string& script, platform::WebView::EvaluateResult done) = 0;
    // Whether the lab view may load this navigation (its start file only).
    virtual bool allowLabNavigation(const platform::NavigationAction& action, const std::string& startFile) = 0;
  };

  // resourceDir holds "performance_lab_web" and the code runner's script;
  // dataFolder is $XDG_DATA_HOME. codePython: the interpreter of code runs,
  // none in a build without the code runner.
  PerformanceLab(platform::Platform& platform, Delegate& delegate, std::string resourceDir, std::string dataFolder,
                 std::optional<std::string> codePython = std::nullopt);
  ~PerformanceLab() override;
  PerformanceLab(const PerformanceLab&) = delete;
  PerformanceLab& operator=(const PerformanceLab&) = delete;

  // Switches the lab on (only for the verified owner) or off. Every accepted
  // call, also one in the current direction, starts a new lab period.
  void applyLabEnabled(bool enabled);
  // One tick: sample the process, hand the sample to the hosted page, render
  // its answer on the lab page. The timer calls it every second.
  void pollLab();
  // The process sample: cpuPercent, rssBytes, sampleIntervalMs, source.
  Json labProcessMetrics();
  // Validates a report an answer carried and, when valid, keeps and saves
  // it. The validated report data, when there was one.
  std::optional<std::string> acceptReport(const Json& answer);
  // Tells the lab page the outcome of a native file action.
  void labStatus(bool ok, const std::string& action);
  // Shows the code runner's status on the lab page while the lab is on.
  void labCodeStatus(const Json& status);
  // The application is hidden (its Hide command): the lab window goes with
  // the main window while the lab stays on.
  void hideWithApplication();
  // The application is activated again: a lab window hidden with it comes
  // back, if the lab is still on.
  void showWithApplication();
  // At quit: stops the timer and waits for the queued report and export
  // writes; a code run still going is not waited for.
  void willTerminate();

  bool enabled() const { return enabled_; }
  bool pollPending() const { return pollPending_; }
  std::uint64_t generation() const { return generation_.value(); }
  const std::optional<std::string>& lastReport() const { return lastReport_; }
  std::string reportFolder() const { return reportPath_; }
  std::string startFile() const;
  LabCodeRunner& codeRunner() { return *codeRunner_; }

  // WebViewDelegate (the lab view)
  bool allowNavigation(platform::WebView& view, const platform::NavigationAction& action) override;
  bool allowResponse(platform::WebView& view, bool mainFrameMainResource) override;
  void newWindowRequested(platform::WebView&, const platform::NavigationAction&) override {}
  void loadStarted(platform::WebView&) override {}
  void loadCommitted(platform::WebView&) override {}
  void loadFinished(platform::WebView&) override {}
  void loadFailedBeforeCommit(platform::WebView&, bool) override {}
  void webProcessTerminated(platform::WebView& view) override;
  void pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                   std::string bodyJSON) override;

  // WindowDelegate (the lab window)
  void closeRequested(platform::Window& window) override;
  void didExitFullScreen(platform::Window&) override {}

 private:
  bool createWindow();
  void loadStartFile();
  void tickAnswered(bool ok, const std::string& resultJSON, const Json& sample, Generation::Ticket ticket);
  void persistLabReport(const std::string& data, const std::string& ident);
  void handleLabCommand(platform::WebView& view, const FrameFacts& frame, const Json& body);
  void prepareCodeRun();
  void exportReport();

  platform::Platform& platform_;
  Delegate& delegate_;
  const std::string folder_;  // the lab page's folder
  const std::string reportPath_;
  WeakGuard guard_;

  bool enabled_ = false;
  bool pollPending_ = false;
  Generation generation_;  // labGeneration: every accepted switch
  std::unique_ptr<platform::RepeatingTimer> timer_;
  double cpuTime_ = 0;     // CPU seconds at the last sample
  double sampleTime_ = 0;  // clock at the last sample; 0 before the first

  std::set<std::string> reports_;  // ids accepted for saving, being written or written
  std::optional<std::string> lastReport_;
  platform::QueueBound<LabReportFolder> reportQueue_;
  // Reads its status file on the report queue: it goes first.
  std::unique_ptr<LabCodeRunner> codeRunner_;

  // The lab window was hidden with the application; any switch clears it.
  bool hiddenWithApplication_ = false;
  // The lab view's web process ended; the next switch-on loads the page again.
  bool viewProcessGone_ = false;
  // The window shows the view: the window goes first.
  std::unique_ptr<platform::WebView> view_;
  std::unique_ptr<platform::Window> window_;
};

}  // namespace talvo
