// The lab window and its web view: made at the first switch-on from the lab
// page's start file, which must be a regular file; hidden, never destroyed,
// when the lab goes off; its page loaded again on the next showing after the
// view's web process ended. Carries the scripts the native side runs in the
// lab page and the save dialog over the window, and passes the events of its
// own view and window on to its delegate.
//
// Threads: main thread only, the views' callbacks and the dialog's answer
// included. Lifetime: owned by PerformanceLab; destroying it destroys the
// view and the window, after which no event arrives.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/frame_facts.h"
#include "base/json.h"
#include "lab/lab_view_events.h"
#include "platform/views.h"

namespace talvo {

class LabWindow final : public LabViewEvents {
 public:
  // What the lab window asks and tells; main thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Whether the lab view may load this navigation.
    virtual bool allowLabViewNavigation(const platform::NavigationAction& action) = 0;
    // The user asked to close the lab window.
    virtual void labWindowCloseRequested() = 0;
    // The lab view's web process ended; the page loads again at the next showing.
    virtual void labViewProcessEnded() = 0;
    // A message the lab view's page posted, not yet parsed.
    virtual void labPageMessage(const std::string& handler, const FrameFacts& frame, std::string bodyJSON) = 0;
  };

  // folder: the lab page's folder, which holds its start file "index.html".
  LabWindow(platform::Views& views, Delegate& delegate, std::string folder);
  ~LabWindow() override;
  LabWindow(const LabWindow&) = delete;
  LabWindow& operator=(const LabWindow&) = delete;

  std::string startFile() const;
  // Makes the window when there is none yet, loads the page again when the
  // view's web process ended, and brings the window to the front. False,
  // with nothing made, when the start file is not a regular file.
  bool show();
  void hide();
  // Whether the window exists (it does from the first successful show on).
  bool made() const { return window_ != nullptr; }

  // Scripts in the lab page; nothing while there is no view.
  void render(const std::string& payloadJSON);
  void showNativeStatus(bool ok, const std::string& action);
  void showCodeStatus(const std::string& statusJSON);
  // The save dialog over the lab window; false, and no dialog, without a window.
  bool askSavePath(const std::string& proposedName, platform::Views::SaveDone done);

  // WebViewDelegate
  bool allowNavigation(platform::WebView& view, const platform::NavigationAction& action) override;
  bool allowResponse(platform::WebView& view, bool mainFrameMainResource) override;
  void webProcessTerminated(platform::WebView& view) override;
  void pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                   platform::SharedText bodyJSON) override;
  // WindowDelegate
  void closeRequested(platform::Window& window) override;

 private:
  void loadStartFile();

  platform::Views& views_;
  Delegate& delegate_;
  const std::string folder_;
  // The view's web process ended; the next showing loads the page again.
  bool processGone_ = false;
  // The window shows the view: the window goes first.
  std::unique_ptr<platform::WebView> view_;
  std::unique_ptr<platform::Window> window_;
};

}  // namespace talvo
