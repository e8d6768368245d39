// A web view and what it reports.
//
// Threads: main thread only, the delegate's callbacks included (a SharedText
// may be read on any thread).
// Lifetime: the feature that creates a view owns it (unique_ptr). Destroying
// the view disconnects it: no delegate callback and no evaluation completion
// arrives afterwards. The delegate must outlive its view.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/frame_facts.h"
#include "base/geometry.h"
#include "platform/shared_text.h"

namespace talvo::platform {

enum class NavigationType { LinkActivated, Other };

struct NavigationAction {
  std::string url;
  bool targetIsMainFrame = false;  // false also when there is no target frame
  NavigationType type = NavigationType::Other;
};

class Window;

// How a page's file input gets its file: a native chooser for one existing
// file (never a folder, never more than one, whatever the input allows),
// modal on parent, whose accepting button reads acceptLabel. Cancelling it
// gives the page no files.
struct FileChooser {
  Window* parent = nullptr;
  std::string acceptLabel;
};

struct UserScript {
  std::string source;
  bool atDocumentStart = true;  // otherwise at document end; main frame only
};

struct WebViewConfig {
  std::vector<UserScript> scripts;           // in injection order
  std::vector<std::string> messageHandlers;  // handler names pages post to
  // A posted body longer than this (UTF-16 code units in the page, bytes in
  // the backend) is dropped before it is parsed or copied further.
  std::size_t maxMessageLength = 1 << 20;
  bool persistentData = true;  // persistent website data, cookies kept; else ephemeral
  bool mediaNeedsGesture = false;
  // When set, an absolute folder: the view loads nothing from outside it, so
  // that a file:// page cannot read other local files through images,
  // frames or fetch. The view's first load waits until the rule is in place.
  std::string readableFolder;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Loads a URL bypassing the local cache; a load still provisional after
  // timeoutSeconds is stopped so that it fails.
  virtual void loadURL(const std::string& url, int timeoutSeconds) = 0;
  // Loads an HTML text with no base URL.
  virtual void loadHTML(const std::string& html) = 0;
  // Evaluates script in the page's world. done (may be empty) gets whether the
  // evaluation succeeded and, when it failed, the error's numeric code.
  using EvaluateDone = std::function<void(bool ok, long errorCode)>;
  virtual void evaluate(const std::string& script, EvaluateDone done) = 0;
  // Evaluates script and hands over its result as JSON text ("null" for
  // undefined or a value JSON cannot hold); ok false on an evaluation error.
  using EvaluateResult = std::function<void(bool ok, std::string resultJSON)>;
  virtual void evaluateForResult(const std::string& script, EvaluateResult done) = 0;
  // Evaluates script in the page world of the main frame, whose value is a
  // string, and hands over that string as UTF-8 text, without a copy; ok
  // false on an evaluation error or another value. A page's large answer
  // crosses as one string's bytes this way, converted where the page runs,
  // which costs this thread far less than taking a value over here.
  using EvaluateText = std::function<void(bool ok, SharedText text)>;
  virtual void evaluateForText(const std::string& script, EvaluateText done) = 0;
  virtual std::string currentURL() const = 0;
  virtual double boundsWidth() const = 0;
  // drawsBackground false with a clear colour makes the view transparent.
  virtual void setBackground(bool drawsBackground, Color underPage) = 0;
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // A navigation, or a link or form that targets a new window (then
  // targetIsMainFrame is false and nothing loads whatever the answer).
  // WebKitGTK: decide-policy, navigation and new-window actions.
  virtual bool allowNavigation(WebView& view, const NavigationAction& action) = 0;
  // A response is about to be shown (decide-policy, response).
  virtual bool allowResponse(WebView& view, bool mainFrameMainResource) = 0;
  // window.open() asked for a new view; none is ever created ("create").
  virtual void newWindowRequested(WebView& view, const NavigationAction& action) = 0;
  // load-changed: started, committed (the new document replaced the old one),
  // finished.
  virtual void loadStarted(WebView& view) = 0;
  virtual void loadCommitted(WebView& view) = 0;
  virtual void loadFinished(WebView& view) = 0;
  // load-failed before commit. cancelled: replaced by another load or stopped
  // by the page, not a failure to reach the page.
  virtual void loadFailedBeforeCommit(WebView& view, bool cancelled) = 0;
  virtual void webProcessTerminated(WebView& view) = 0;
  // A page message: the facts about the posting frame and the posted body as
  // JSON text, not yet parsed, handed over without a copy (it may be kept
  // and read on another thread).
  virtual void pageMessage(WebView& view, const std::string& handler, const FrameFacts& frame, SharedText bodyJSON) = 0;
  // The page messages delivered together (one batch of the page's posts)
  // are over. A backend calls it after each delivery of page messages, so
  // that work gathered from them starts now, in the same turn of the main
  // loop.
  virtual void pageMessagesEnd(WebView& view) { static_cast<void>(view); }
  // A page's file input asks for files (WebKitGTK: run-file-chooser). frame:
  // the frame that asked, as far as the backend can tell; a frame it cannot
  // tell has empty facts (not the main frame, no URL, no origin). Empty: the
  // input gets no files at once and nothing is shown, the answer for any
  // view that does not say otherwise.
  virtual std::optional<FileChooser> fileChooserRequested(WebView& view, const FrameFacts& frame) {
    static_cast<void>(view);
    static_cast<void>(frame);
    return std::nullopt;
  }
};

}  // namespace talvo::platform
