/*
 * Switches one window between a transparent home look and an opaque workspace, either of which can
 * be full screen. Layout reports, reopening and the end of full screen all lead to
 * applyHomeWindowFrame, which does nothing in the workspace or in full screen, so callers need not
 * check first. Leaving the workspace while in full screen takes two steps: the toggle is requested
 * at once, and the home frame follows in didExitFullScreen.
 */
#include "app/window_presentation.h"

#include <utility>

#include "app/shell_texts.h"

namespace talvo {

// window_ is declared last, so the other members are already built when createWindow receives
// *this as the delegate.
WindowPresentation::WindowPresentation(platform::Views& views, platform::WebView& content)
    : view_(content),
      homeSizing_(kHomeFrameSize),
      window_(views.createWindow({kWindowTitle, kHomeFrameSize, kHomeFrameSize}, content, *this)) {
  window_->setOpaque(false);
  window_->setBackgroundColor(kClearColor);
  window_->setBackdropHidden(false);
  view_.setBackground(false, kClearColor);
}

void WindowPresentation::showAtHome() {
  applyHomeWindowFrame();
  window_->present();
}

void WindowPresentation::applyHomeWindowFrame() {
  if (inWorkspace_ || window_->isFullScreen()) return;
  std::optional<Rect> visible = window_->visibleFrame();
  if (!visible || visible->empty()) return;
  const Rect target = homeSizing_.frameInVisibleRect(*visible);
  if (target.empty()) return;
  if (window_->fullSizeContent()) window_->setFullSizeContent(false);
  window_->setMinSize({target.width, target.height});
  if (!(window_->frame() == target)) window_->setFrame(target, false);
}

void WindowPresentation::applyWorkspace(bool value) {
  if (value == inWorkspace_) return;
  // Set before anything else, because applyHomeWindowFrame below returns early while this is still
  // true.
  inWorkspace_ = value;
  window_->setBackdropHidden(value);
  window_->setOpaque(value);
  window_->setBackgroundColor(value ? kWorkspaceColor : kClearColor);
  view_.setBackground(value, value ? window_->backgroundColor() : kClearColor);
  if (value) {
    if (window_->isFullScreen()) return;
    window_->setFullSizeContent(true);
    window_->setMinSize(kWorkspaceMinSize);
    // With no monitor at all there is no area to fill; the frame is kept.
    if (std::optional<Rect> visible = window_->visibleFrame(); visible && !visible->empty()) {
      window_->setFrame(*visible, true);
    }
    return;
  }
  if (window_->isFullScreen()) {
    // Raised before the toggle, so that didExitFullScreen finds it even if the call comes during
    // the toggle.
    restoreHomeAfterFullscreen_ = true;
    window_->toggleFullScreen();
  } else {
    applyHomeWindowFrame();
  }
}

void WindowPresentation::applyFullScreen(bool value) {
  if (value != window_->isFullScreen()) window_->toggleFullScreen();
}

void WindowPresentation::acceptHomeLayout(const Json& report) {
  if (inWorkspace_ || window_->isFullScreen()) return;
  if (homeSizing_.acceptLayout(report, view_.boundsWidth(), homeAccess_)) applyHomeWindowFrame();
}

void WindowPresentation::setHomeAccess(const Json& body) {
  const std::string* tab = stringMember(body, "tab");
  if (tab && (*tab == "code" || *tab == "account")) homeAccess_ = *tab;
}

void WindowPresentation::hide() {
  hiddenFrame_ = window_->frame();
  window_->hide();
}

void WindowPresentation::reopen() {
  if (window_->isMiniaturized()) window_->deminiaturize();
  // Taking the frame also clears it, so a later reopen() without a hide() cannot move the
  // workspace back to an old place.
  const std::optional<Rect> hiddenFrame = std::exchange(hiddenFrame_, std::nullopt);
  if (!inWorkspace_) {
    applyHomeWindowFrame();
  } else if (hiddenFrame && !window_->isFullScreen() && !(window_->frame() == *hiddenFrame)) {
    window_->setFrame(*hiddenFrame, false);
  }
  window_->present();
}

void WindowPresentation::closeRequested(platform::Window& window) {
  if (&window == window_.get()) hide();
}

void WindowPresentation::didExitFullScreen(platform::Window&) {
  if (!restoreHomeAfterFullscreen_) return;
  restoreHomeAfterFullscreen_ = false;
  applyHomeWindowFrame();
}

}  // namespace talvo
