/*
 * Switches the lab on and off and carries data between the pieces that the constructor wires
 * together. A switch begins a new period, tells the hosted page, then shows the window and starts
 * the tick, or hides the window. A tick refreshes the code status and asks the hosted page; the
 * answer returns to tickAnswered, which keeps its report before rendering. Closing the window or
 * losing its web process leads to the same switch-off as the lab page's own command.
 */
#include "lab/performance_lab.h"

#include <cassert>
#include <utility>

#include "base/json_value.h"
#include "lab/lab_window.h"
#include "protocol/lab.h"

namespace talvo {

namespace {


// Where code runs happen: the state folder lies beside the reports folder.
std::optional<LabCodeConfig> codeConfig(const std::optional<std::string>& python, const std::string& reportFolder) {
  // The last path component is replaced: "/d/lab/reports" gives "/d/lab/code". Without an
  // interpreter there is no configuration at all.
  if (!python) return std::nullopt;
  return LabCodeConfig{*python, reportFolder.substr(0, reportFolder.rfind('/')) + "/code"};
}

}  // namespace

// What the lab window passes on, answered by the switch and the commands.
class PerformanceLab::WindowEvents final : public LabWindow::Delegate {
 public:
  explicit WindowEvents(PerformanceLab& lab) : lab_(lab) {}

  bool allowLabViewNavigation(const platform::NavigationAction& action) override {
    return lab_.delegate_.allowLabNavigation(action, lab_.startFile());
  }
  void labWindowCloseRequested() override { lab_.applyLabEnabled(false); }
  void labViewProcessEnded() override { lab_.applyLabEnabled(false); }
  void labPageMessage(const std::string& handler, const FrameFacts& frame, std::string bodyJSON) override {
    lab_.commands_.handle(handler, frame, bodyJSON);
  }

 private:
  PerformanceLab& lab_;
};

// Members are built in the order the header declares them, so reports_ can lend its queue and
// folder to the code runner, and resourceDir is moved only after window_ has read it.
PerformanceLab::PerformanceLab(const Roles& roles, Delegate& delegate, std::string resourceDir,
                               const std::string& dataFolder, std::optional<std::string> codePython)
    : main_(roles.main),
      delegate_(delegate),
      windowEvents_(std::make_unique<WindowEvents>(*this)),
      window_(std::make_unique<LabWindow>(roles.views, *windowEvents_, resourceDir + "/" + kLabFolderName)),
      tick_(roles.main, roles.queues, roles.timers, roles.probe, delegate, period_,
            [this](TickAnswer answer) { tickAnswered(std::move(answer)); }),
      reports_(roles.main, roles.queues, dataFolder,
               [this](bool ok, const std::string& action) { window_->showNativeStatus(ok, action); }),
      codeRunner_(std::make_unique<LabCodeRunner>(roles.main, roles.detached, roles.processes, reports_.queue(),
                                                  codeConfig(codePython, reports_.folder()), std::move(resourceDir),
                                                  [this](const Json& status) { showCodeStatus(status); })),
      export_(*window_, reports_),
      commands_(delegate, window_->startFile(), reports_, *codeRunner_, export_, [this] { applyLabEnabled(false); }) {}

// Defined here, where LabWindow and WindowEvents are complete types, as their unique_ptr members
// need.
PerformanceLab::~PerformanceLab() = default;

std::string PerformanceLab::startFile() const { return window_->startFile(); }

void PerformanceLab::applyLabEnabled(bool enabled) {
  assert(main_.isCurrent());
  // A refused switch-on returns before the period is touched, so a running one goes on; switching
  // off needs no authorization.
  if (enabled && !delegate_.labOwnerAuthorized()) return;
  // A new lab period: what was outstanding belongs to the old one.
  period_.enabled = enabled;
  period_.generation.advance();
  hiddenWithApplication_ = false;
  tick_.stop();
  if (delegate_.labMainTrusted()) {
    // A report the page completes on this switch is kept whatever the
    // generation by then: switching off is how a run is often ended.
    delegate_.evaluateInMainView(enabled ? protocol::lab::kEnableTrue : protocol::lab::kEnableFalse,
                                 [this, alive = guard_.token()](bool ok, std::string resultJSON) {
                                   // The answer may come after the lab is destroyed, so the guard
                                   // is asked before this is used.
                                   if (!alive.alive() || !ok) return;
                                   if (std::optional<Json> answer = parseJson(resultJSON)) reports_.accept(*answer);
                                 });
  }
  if (!enabled) {
    window_->hide();
    return;
  }
  if (!window_->show()) {
    period_.enabled = false;
    return;
  }
  tick_.start([this] { pollLab(); });
}

void PerformanceLab::hideWithApplication() {
  if (!period_.enabled || !window_->made()) return;
  hiddenWithApplication_ = true;
  window_->hide();
}

void PerformanceLab::showWithApplication() {
  // The exchange clears the flag even when nothing is shown, so one hide brings the window back at
  // most once.
  if (std::exchange(hiddenWithApplication_, false) && period_.enabled) window_->show();
}

void PerformanceLab::pollLab() {
  if (!tick_.due()) return;
  codeRunner_->pollLabCode();
  tick_.send();
}

void PerformanceLab::tickAnswered(TickAnswer answer) {
  // The report is kept before the payload's size is looked at: one too large
  // to render is still saved.
  if (answer.report) reports_.keep(*answer.report, answer.reportId);
  // The limit is inclusive: a payload of exactly kMaxLabRenderBytes is still rendered.
  if (answer.render.empty() || answer.render.size() > kMaxLabRenderBytes) return;
  window_->render(answer.render);
}

void PerformanceLab::showCodeStatus(const Json& status) {
  if (!period_.enabled) return;
  std::optional<std::string> text = compactJson(status);
  if (!text || text->empty() || text->size() > kMaxLabCodeStatusBytes) return;
  window_->showCodeStatus(*text);
}

void PerformanceLab::willTerminate() {
  // The timer stops first, so no further tick adds work while the queue is drained.
  tick_.stop();
  reports_.drain();
}

}  // namespace talvo
