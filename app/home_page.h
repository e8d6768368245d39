// The main web view and the life of the home page in it: loading the home
// URL, the navigation policy, the offline page, the native UI start after
// every finished home load, and the gate in front of the router for page
// messages. Everything tied to one page load is numbered by its generation.
//
// Threads: main thread only. Lifetime: owned by the controller; it owns the
// view, so no view callback reaches it after destruction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/weak_guard.h"
#include "bridge/router.h"
#include "platform/main_thread.h"
#include "platform/roles.h"
#include "platform/views.h"

namespace talvo {

class HomePage final : public platform::WebViewDelegate {
 public:
  // What the owner does at the turns of a page's life; main thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A navigation of the main view started: what belonged to the old page
    // is dropped. The generation has already moved on.
    virtual void homePageWillChange() = 0;
    // A load of the main view finished, after the native UI was started.
    virtual void homePageDidFinishLoading() = 0;
    // The window that a file chooser for the page is modal on.
    virtual platform::Window& homePageWindow() = 0;
    // The main view's page messages delivered together are over.
    virtual void homePageMessagesEnd() = 0;
  };

  // Creates the main view with views. Messages that pass the gate go to
  // router; links for the browser and log lines go to desktop.
  HomePage(platform::Views& views, platform::Desktop& desktop, platform::MainThread& main,
           const platform::WebViewConfig& config, std::string nativeUISource, std::string serviceHost,
           const Router& router, Delegate& delegate);

  // Loads the home URL, bypassing the local cache, with the load time-out.
  void load();
  // The view's current URL passes the trusted home check.
  bool trusted() const;
  // Calls prefix + JSON + ")" in the page when the value can be serialised.
  // The calls of one turn of the main loop go to the page in one evaluation,
  // in order, each on its own (a call that throws does not stop the next);
  // a call still waiting when a load starts is dropped with the old page.
  void call(std::string_view prefix, const Json& value);
  // The same for several values, sent at once with any calls still waiting:
  // for a caller that runs at the end of its own turn.
  void callAll(std::string_view prefix, const std::vector<Json>& values);
  // Whether a result begun under ticket may still be delivered: the same page
  // load, and the view still on the trusted home page.
  bool stillCurrent(Generation::Ticket ticket) const { return generation_.current(ticket) && trusted(); }

  platform::WebView& view() { return *view_; }
  const Generation& generation() const { return generation_; }
  const std::string& nativeUISource() const { return nativeUISource_; }

  // WebViewDelegate
  bool allowNavigation(platform::WebView& view, const platform::NavigationAction& action) override;
  bool allowResponse(platform::WebView& view, bool mainFrameMainResource) override;
  void newWindowRequested(platform::WebView& view, const platform::NavigationAction& action) override;
  void loadStarted(platform::WebView& view) override;
  void loadCommitted(platform::WebView& view) override;
  void loadFinished(platform::WebView& view) override;
  void loadFailedBeforeCommit(platform::WebView& view, bool cancelled) override;
  void webProcessTerminated(platform::WebView& view) override;
  void pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                   platform::SharedText bodyJSON) override;
  void pageMessagesEnd(platform::WebView& view) override;
  // Only the trusted home page's main frame gets a chooser (the file input gate).
  std::optional<platform::FileChooser> fileChooserRequested(platform::WebView& view, const FrameFacts& frame) override;

 private:
  void evaluateCalls();

  platform::Desktop& desktop_;
  platform::MainThread& main_;
  const std::string nativeUISource_;
  const std::string serviceHost_;
  const Router& router_;
  Delegate& delegate_;
  Generation generation_;  // homePageGeneration: every provisional start of the main view
  // A load has started and its document is not committed yet: what the old
  // document posts meanwhile is not for the page that replaces it.
  bool provisional_ = false;
  std::unique_ptr<platform::WebView> view_;
  // The page calls waiting for the end of the turn, and whether their
  // evaluation is posted.
  std::vector<std::string> pendingCalls_;
  WeakGuard guard_;
};

}  // namespace talvo
