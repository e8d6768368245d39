// The main window and how it is presented: the compact home window at the
// home frame, the full-window workspace, and full screen. It owns the home
// size model and the home tab that the page shows.
//
// Threads: main thread only. Lifetime: owned by the controller; it owns the
// window, whose content view must outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/views.h"
#include "sizing/home_sizing.h"

namespace talvo {

class WindowPresentation final : public platform::WindowDelegate {
 public:
  // Creates the dark, translucent main window around content with views.
  WindowPresentation(platform::Views& views, platform::WebView& content);

  // Puts the window at the home frame and shows it.
  void showAtHome();
  // Places the window at the home frame of its work area, unless it is in
  // the workspace or full screen.
  void applyHomeWindowFrame();
  void applyWorkspace(bool value);
  void applyFullScreen(bool value);
  // A "homeLayout" report: taken outside the workspace and full screen, and
  // when the size model accepts it the window moves to the home frame.
  void acceptHomeLayout(const Json& report);
  // A "homeAccess" message: "tab" must be "code" or "account".
  void setHomeAccess(const Json& body);
  // Hides the window (its close button, the Hide command); the application
  // keeps running. The frame it had is kept for reopen().
  void hide();
  // The application was activated again: deiconifies the window, puts it at
  // the home frame, or in the workspace back at the frame it had when it was
  // hidden, and brings it to the front.
  void reopen();

  platform::Window& window() { return *window_; }
  bool inWorkspace() const { return inWorkspace_; }
  bool restoreHomeAfterFullscreen() const { return restoreHomeAfterFullscreen_; }
  const std::string& homeAccess() const { return homeAccess_; }
  const TALVOHomeSizing& homeSizing() const { return homeSizing_; }

  // WindowDelegate
  void closeRequested(platform::Window& window) override;
  void didExitFullScreen(platform::Window& window) override;

 private:
  platform::WebView& view_;
  TALVOHomeSizing homeSizing_;
  std::string homeAccess_ = "code";
  bool inWorkspace_ = false;
  bool restoreHomeAfterFullscreen_ = false;
  // The frame at the last hide(), until the next reopen(). GTK and the window
  // manager may bring a hidden window back elsewhere or at another size.
  std::optional<Rect> hiddenFrame_;
  std::unique_ptr<platform::Window> window_;
};

}  // namespace talvo
