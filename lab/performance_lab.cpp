#include "lab/performance_lab.h"

#include <glib.h>

#include <algorithm>
#include <cassert>

namespace talvo {

namespace {

constexpr const char* kEnableTrue = "window.TalvoLabBridge?.enable?.(true)";
constexpr const char* kEnableFalse = "window.TalvoLabBridge?.enable?.(false)";

std::optional<std::string> fileURL(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string result(uri);
  g_free(uri);
  return result;
}

}  // namespace

PerformanceLab::PerformanceLab(platform::Platform& platform, Delegate& delegate, std::string resourceDir,
                               std::string dataFolder)
    : platform_(platform),
      delegate_(delegate),
      folder_(resourceDir + "/" + kLabFolderName),
      reportPath_(LabReportFolder(dataFolder).path()),
      reportQueue_(platform.makeSerialQueue(kLabQueueLabel), std::make_unique<LabReportFolder>(dataFolder)) {}

PerformanceLab::~PerformanceLab() = default;

std::string PerformanceLab::startFile() const { return folder_ + "/index.html"; }

void PerformanceLab::applyLabEnabled(bool enabled) {
  assert(platform_.mainThread().isCurrent());
  if (enabled && !delegate_.labOwnerAuthorized()) return;
  // A new lab period: what was outstanding belongs to the old one.
  enabled_ = enabled;
  generation_.advance();
  pollPending_ = false;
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
  window_->present();
  timer_ = platform_.startRepeatingTimer(1.0, [this] { pollLab(); });
}

bool PerformanceLab::createWindow() {
  const std::string start = startFile();
  const std::optional<std::string> startURL = fileURL(start);
  if (!startURL || !g_file_test(start.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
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
  view_->loadURL(*startURL, 0);
  return true;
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

void PerformanceLab::acceptReport(const Json& answer) {
  const Json* ident = member(answer, "reportId");
  std::optional<std::string> data = validatedLabReport(member(answer, "completedReport"), ident);
  if (!data) return;
  lastReport_ = *data;
  persistLabReport(*data, ident->get<std::string>());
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
  if (&view == view_.get()) applyLabEnabled(false);
}

void PerformanceLab::pageMessage(platform::WebView& view, const std::string& handler,
                                 const platform::FrameFacts& frame, std::string bodyJSON) {
  if (&view != view_.get() || handler != kLabCommandHandler || bodyJSON.size() > kMaxLabCommandLength) return;
  // Only the lab page itself, in the main frame, gives commands.
  const platform::NavigationAction fromFrame{frame.url, true, platform::NavigationType::Other};
  const platform::NavigationAction shown{view.currentURL(), true, platform::NavigationType::Other};
  if (!frame.isMainFrame || !delegate_.allowLabNavigation(fromFrame, startFile()) ||
      !delegate_.allowLabNavigation(shown, startFile())) {
    return;
  }
  std::optional<Json> body = parseJson(bodyJSON);
  if (body && body->is_object()) handleLabCommand(*body);
}

void PerformanceLab::handleLabCommand(const Json&) {
  // The lab page's commands are not served yet: a checked command ends here.
}

void PerformanceLab::closeRequested(platform::Window& window) {
  if (&window == window_.get()) applyLabEnabled(false);
}

}  // namespace talvo
