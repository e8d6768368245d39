#include "lab/performance_lab.h"

#include <glib.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "base/json_value.h"
#include "base/url.h"
#include "lab/atomic_file.h"

namespace talvo {

namespace {

constexpr const char* kEnableTrue = "window.TalvoLabBridge?.enable?.(true)";
constexpr const char* kEnableFalse = "window.TalvoLabBridge?.enable?.(false)";
constexpr const char* kStopForCode = "window.TalvoLabBridge?.command?.({action:'stop'})";

std::optional<std::string> fileURL(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string result(uri);
  g_free(uri);
  return result;
}

}  // namespace

PerformanceLab::PerformanceLab(platform::Platform& platform, Delegate& delegate, std::string resourceDir,
                               std::string dataFolder, std::optional<std::string> codePython)
    : platform_(platform),
      delegate_(delegate),
      folder_(resourceDir + "/" + kLabFolderName),
      reportPath_(LabReportFolder(dataFolder).path()),
      reportQueue_(platform.makeSerialQueue(kLabQueueLabel), std::make_unique<LabReportFolder>(dataFolder)) {
  std::optional<LabCodeConfig> config;
  // The code runner's state folder lies beside the reports folder.
  if (codePython) config = LabCodeConfig{*codePython, reportPath_.substr(0, reportPath_.rfind('/')) + "/code"};
  codeRunner_ = std::make_unique<LabCodeRunner>(platform, reportQueue_.queue(), std::move(config), resourceDir,
                                                [this](const Json& status) { labCodeStatus(status); });
}

PerformanceLab::~PerformanceLab() = default;

std::string PerformanceLab::startFile() const { return folder_ + "/index.html"; }

void PerformanceLab::applyLabEnabled(bool enabled) {
  assert(platform_.mainThread().isCurrent());
  if (enabled && !delegate_.labOwnerAuthorized()) return;
  // A new lab period: what was outstanding belongs to the old one.
  enabled_ = enabled;
  generation_.advance();
  pollPending_ = false;
  hiddenWithApplication_ = false;
  timer_.reset();
  if (delegate_.labMainTrusted()) {
    // A report the page completes on this switch is kept whatever the
    // generation by then: switching off is how a run is often ended.
    delegate_.evaluateInMainView(enabled ? kEnableTrue : kEnableFalse,
                                 [this, alive = guard_.token()](bool ok, std::string resultJSON) {
                                   if (!alive.alive() || !ok) return;
                                   if (std::optional<Json> answer = parseJson(resultJSON)) acceptReport(*answer);
                                 });
  }
  if (!enabled) {
    if (window_) window_->hide();
    return;
  }
  if (!window_ && !createWindow()) {
    enabled_ = false;
    return;
  }
  // WebKit does not bring back a view whose web process ended: it stays
  // blank until it loads again.
  if (std::exchange(viewProcessGone_, false)) loadStartFile();
  window_->present();
  timer_ = platform_.startRepeatingTimer(1.0, [this] { pollLab(); });
}

bool PerformanceLab::createWindow() {
  const std::string start = startFile();
  if (!fileURL(start) || !g_file_test(start.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
  platform::WebViewConfig config;
  config.scripts = {{kLabCommandScript, true}};
  config.messageHandlers = {kLabCommandHandler};
  config.maxMessageLength = kMaxLabCommandLength;
  config.persistentData = false;
  config.readableFolder = folder_;
  view_ = platform_.createWebView(config, *this);
  platform::WindowConfig windowConfig{kLabWindowTitle, kLabContentSize, kLabMinSize, true};
  window_ = platform_.createWindow(windowConfig, *view_, *this);
  window_->center();
  loadStartFile();
  return true;
}

void PerformanceLab::loadStartFile() {
  if (std::optional<std::string> startURL = fileURL(startFile())) view_->loadURL(*startURL, 0);
}

void PerformanceLab::hideWithApplication() {
  if (!enabled_ || !window_) return;
  hiddenWithApplication_ = true;
  window_->hide();
}

void PerformanceLab::showWithApplication() {
  if (std::exchange(hiddenWithApplication_, false) && enabled_ && window_) window_->present();
}

Json PerformanceLab::labProcessMetrics() {
  const platform::ProcessReading reading = platform_.processProbe().read();
  const double interval = sampleTime_ > 0 ? reading.uptimeSeconds - sampleTime_ : 0;
  Json sample = Json::object();
  sample["cpuPercent"] = nullptr;
  if (sampleTime_ > 0 && interval > 0) sample["cpuPercent"] = std::max(0.0, (reading.cpuSeconds - cpuTime_) / interval * 100);
  sample["rssBytes"] = nullptr;
  if (reading.rssBytes) sample["rssBytes"] = *reading.rssBytes;
  sample["sampleIntervalMs"] = nullptr;
  if (interval > 0) sample["sampleIntervalMs"] = interval * 1000;
  sample["source"] = "controller-process";
  cpuTime_ = reading.cpuSeconds;
  sampleTime_ = reading.uptimeSeconds;
  return sample;
}

void PerformanceLab::pollLab() {
  // A skipped tick takes no sample: the next interval spans the gap.
  if (!delegate_.labOwnerAuthorized() || !enabled_ || pollPending_ || !delegate_.labMainTrusted()) return;
  codeRunner_->pollLabCode();
  pollPending_ = true;
  const Generation::Ticket ticket = generation_.ticket();
  Json sample = labProcessMetrics();
  std::optional<std::string> text = compactJson(sample);
  if (!text) {
    pollPending_ = false;
    return;
  }
  delegate_.evaluateInMainView(
      "window.TalvoLabBridge?.tick?.(" + *text + ") ?? null",
      [this, alive = guard_.token(), sample = std::move(sample), ticket](bool ok, std::string resultJSON) {
        if (alive.alive()) tickAnswered(ok, resultJSON, sample, ticket);
      });
}

void PerformanceLab::tickAnswered(bool ok, const std::string& resultJSON, const Json& sample,
                                  Generation::Ticket ticket) {
  // Whatever the answer, the next tick may go.
  pollPending_ = false;
  if (!ok || !enabled_ || !generation_.current(ticket)) return;
  std::optional<Json> payload = parseJson(resultJSON);
  if (!payload || !payload->is_object()) return;
  (*payload)["localProcess"] = sample;
  // The report is kept before the payload's size is looked at: one too large
  // to render is still saved.
  acceptReport(*payload);
  std::optional<std::string> text = compactJson(*payload);
  if (!text || text->empty() || text->size() > kMaxLabRenderBytes || !view_) return;
  view_->evaluate("window.talvoLabRender?.(" + *text + ")", {});
}

std::optional<std::string> PerformanceLab::acceptReport(const Json& answer) {
  const Json* ident = member(answer, "reportId");
  std::optional<std::string> data = validatedLabReport(member(answer, "completedReport"), ident);
  if (!data) return std::nullopt;
  lastReport_ = *data;
  persistLabReport(*data, ident->get<std::string>());
  return data;
}

void PerformanceLab::persistLabReport(const std::string& data, const std::string& ident) {
  // The id is taken here, on the main thread, before the write is queued:
  // a second delivery of it never reaches the queue.
  if (!reports_.insert(ident).second) return;
  platform::MainThread& main = platform_.mainThread();
  reportQueue_.post([this, alive = guard_.token(), &main, data, ident](LabReportFolder& folder) {
    const bool saved = folder.save(data).has_value();
    main.post([this, alive, ident, saved] {
      if (!alive.alive()) return;
      // A failed id may be delivered again and saved then.
      if (!saved) reports_.erase(ident);
      labStatus(saved, "save");
    });
  });
}

void PerformanceLab::labStatus(bool ok, const std::string& action) {
  if (!view_) return;
  const Json status = {{"ok", ok}, {"action", action}, {"error", ok ? "" : kLabSaveFailed}};
  if (std::optional<std::string> text = compactJson(status)) {
    view_->evaluate("window.talvoLabNativeStatus?.(" + *text + ")", {});
  }
}

void PerformanceLab::labCodeStatus(const Json& status) {
  if (!view_ || !enabled_) return;
  std::optional<std::string> text = compactJson(status);
  if (!text || text->empty() || text->size() > kMaxLabCodeStatusBytes) return;
  view_->evaluate("window.talvoLabCodeStatus?.(" + *text + ")", {});
}

void PerformanceLab::willTerminate() {
  timer_.reset();
  reportQueue_.sync([](LabReportFolder&) {});
}

bool PerformanceLab::allowNavigation(platform::WebView&, const platform::NavigationAction& action) {
  return delegate_.allowLabNavigation(action, startFile());
}

bool PerformanceLab::allowResponse(platform::WebView&, bool mainFrameMainResource) {
  // The lab page has no frames of its own to show.
  return mainFrameMainResource;
}

void PerformanceLab::webProcessTerminated(platform::WebView& view) {
  if (&view != view_.get()) return;
  viewProcessGone_ = true;
  applyLabEnabled(false);
}

void PerformanceLab::pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                                 std::string bodyJSON) {
  if (handler != kLabCommandHandler || bodyJSON.size() > kMaxLabCommandLength) return;
  std::optional<Json> body = parseJson(bodyJSON);
  if (body) handleLabCommand(view, frame, *body);
}

void PerformanceLab::handleLabCommand(platform::WebView& view, const FrameFacts& frame, const Json& body) {
  // Only the lab page itself, loaded from its start file in the main frame
  // of the lab view, gives commands, and only while the owner is verified.
  if (!delegate_.labOwnerAuthorized() || &view != view_.get() || !frame.isMainFrame) return;
  const std::optional<UrlParts> url = parseUrl(frame.url);
  const std::optional<std::string> path = url ? decodedPath(url->path) : std::nullopt;
  if (!url || url->scheme != "file" || path != startFile() || !body.is_object()) return;
  const std::optional<LabCommand> command = readLabCommand(body);
  if (!command) return;
  switch (command->kind) {
    case LabCommand::Kind::Apply:
      codeRunner_->runLabCode("apply", std::nullopt);
      break;
    case LabCommand::Kind::Restore:
      codeRunner_->runLabCode("restore", std::nullopt);
      break;
    case LabCommand::Kind::Prepare:
      prepareCodeRun();
      break;
    case LabCommand::Kind::Disable:
      applyLabEnabled(false);
      break;
    case LabCommand::Kind::Export:
      exportReport();
      break;
    case LabCommand::Kind::Forward:
      // The hosted page's answer and errors are not looked at.
      if (delegate_.labMainTrusted()) {
        delegate_.evaluateInMainView("window.TalvoLabBridge?.command?.(" + command->forwarded + ")",
                                     [](bool, std::string) {});
      }
      break;
  }
}

void PerformanceLab::prepareCodeRun() {
  if (!delegate_.labMainTrusted()) return;
  // The run is stopped first so that the report covers it; without a valid
  // report in the answer the last one received is analysed, if any.
  delegate_.evaluateInMainView(kStopForCode, [this, alive = guard_.token()](bool, std::string resultJSON) {
    if (!alive.alive()) return;
    std::optional<std::string> data;
    if (std::optional<Json> answer = parseJson(resultJSON)) data = acceptReport(*answer);
    codeRunner_->runLabCode("prepare", data ? data : lastReport_);
  });
}

void PerformanceLab::exportReport() {
  if (!lastReport_ || !window_) {
    labStatus(false, "export");
    return;
  }
  platform_.saveFileDialog(*window_, kLabExportName, [this, alive = guard_.token()](std::optional<std::string> path) {
    if (!alive.alive() || !path || !lastReport_) return;
    // The report of this moment: one that arrived while the dialog was open
    // is the one exported.
    platform::MainThread& main = platform_.mainThread();
    reportQueue_.post([this, alive, &main, path = std::move(*path), data = *lastReport_](LabReportFolder&) {
      const bool written = writeFileAtomically(path, data);
      main.post([this, alive, written] {
        if (alive.alive()) labStatus(written, "export");
      });
    });
  });
}

void PerformanceLab::closeRequested(platform::Window& window) {
  if (&window == window_.get()) applyLabEnabled(false);
}

}  // namespace talvo
