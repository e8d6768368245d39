/*
 * Creates the web view and window on the first successful show and keeps both, so hiding does not
 * unload the page. Scripts for the page are dropped while there is no view. Navigation, page
 * messages and close requests are passed to the delegate, which decides on them. When the web
 * process ends, only a flag is set, and the next show loads the page again.
 */
#include "lab/lab_window.h"

#include <sys/stat.h>

#include <utility>

#include "base/json_value.h"
#include "base/local_files.h"
#include "lab/performance_lab.h"
#include "protocol/lab.h"

namespace talvo {

namespace {

// stat follows links, so a link to a regular file counts as one.
bool regularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

LabWindow::LabWindow(platform::Views& views, Delegate& delegate, std::string folder)
    : views_(views), delegate_(delegate), folder_(std::move(folder)) {}

LabWindow::~LabWindow() = default;

std::string LabWindow::startFile() const { return folder_ + "/index.html"; }

bool LabWindow::show() {
  if (!window_) {
    const std::string start = startFile();
    // Tested before anything is created: a failed show leaves no half-built window, and a later
    // call tries again from the start.
    if (!fileURL(start) || !regularFile(start)) return false;
    platform::WebViewConfig config;
    config.scripts = {{kLabCommandScript, true}};
    config.messageHandlers = {kLabCommandHandler};
    // LabCommands::handle applies the same constant again to the body it receives.
    config.maxMessageLength = kMaxLabCommandLength;
    config.persistentData = false;
    config.readableFolder = folder_;
    view_ = views_.createWebView(config, *this);
    platform::WindowConfig windowConfig{kLabWindowTitle, kLabContentSize, kLabMinSize, true};
    window_ = views_.createWindow(windowConfig, *view_, *this);
    window_->center();
    loadStartFile();
  }
  // WebKit does not bring back a view whose web process ended: it stays
  // blank until it loads again.
  if (std::exchange(processGone_, false)) loadStartFile();
  window_->present();
  return true;
}

void LabWindow::hide() {
  if (window_) window_->hide();
}

// Needs view_: show() calls this after creating the view, or when processGone_ is set, which only
// an event from that view can do.
void LabWindow::loadStartFile() {
  if (std::optional<std::string> startURL = fileURL(startFile())) view_->loadURL(*startURL, 0);
}

void LabWindow::render(const std::string& payloadJSON) {
  if (!view_) return;
  // Built in one piece: the payload may be megabytes.
  std::string script;
  // The extra 1 is for the closing parenthesis.
  script.reserve(protocol::lab::kRenderCall.size() + payloadJSON.size() + 1);
  // The payload becomes script source without quoting, so it must already be valid JSON.
  script.append(protocol::lab::kRenderCall).append(payloadJSON).push_back(')');
  view_->evaluate(script, {});
}

void LabWindow::showNativeStatus(bool ok, const std::string& action) {
  if (!view_) return;
  const Json status = {{"ok", ok}, {"action", action}, {"error", ok ? "" : kLabSaveFailed}};
  if (std::optional<std::string> text = compactJson(status)) {
    view_->evaluate(std::string(protocol::lab::kNativeStatusCall) + *text + ")", {});
  }
}

void LabWindow::showCodeStatus(const std::string& statusJSON) {
  if (view_) view_->evaluate(std::string(protocol::lab::kCodeStatusCall) + statusJSON + ")", {});
}

// On false, done is dropped without being called, so the caller has to report the failure itself,
// as LabExport::run does.
bool LabWindow::askSavePath(const std::string& proposedName, platform::Views::SaveDone done) {
  if (!window_) return false;
  views_.saveFileDialog(*window_, proposedName, std::move(done));
  return true;
}

bool LabWindow::allowNavigation(platform::WebView&, const platform::NavigationAction& action) {
  return delegate_.allowLabViewNavigation(action);
}

bool LabWindow::allowResponse(platform::WebView&, bool mainFrameMainResource) {
  // The lab page has no frames of its own to show.
  return mainFrameMainResource;
}

void LabWindow::webProcessTerminated(platform::WebView& view) {
  if (&view != view_.get()) return;
  // Set before the delegate is told, so that a show() made from its handler already reloads the
  // page.
  processGone_ = true;
  delegate_.labViewProcessEnded();
}

void LabWindow::pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                            platform::SharedText bodyJSON) {
  // Only the lab page in this window's own view gives commands.
  if (&view == view_.get()) delegate_.labPageMessage(handler, frame, std::string(bodyJSON.view()));
}

// The window is not hidden here; that is left to the delegate.
void LabWindow::closeRequested(platform::Window& window) {
  if (&window == window_.get()) delegate_.labWindowCloseRequested();
}

}  // namespace talvo
