// WebView over a WebKitWebView (WebKitGTK 4.1).
//
// The view reports to its WebViewDelegate as the seam describes: navigation
// and response decisions, the provisional start, finish and failure of loads,
// new-window requests, the end of the web content process, page messages
// (see page_bridge.h), and a page's file input, which WebKitGTK asks about
// without saying which frame it is in: the view puts the request down to a
// frame from where the user last acted (the page bridge's user acts, see
// UserActs) and shows the delegate's chooser, if any; one at a time. A
// page's own dialogs (alert, confirm, prompt, the leave prompt) show nothing
// and are answered at once.
//
// Threads: main thread only. The signal handlers are tied to this object: the
// destructor disconnects them, stops the load timer, cancels pending
// evaluations and closes an open chooser (the page gets no files), so no
// callback reaches the delegate or a completion afterwards.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/weak_guard.h"
#include "platform/gtk/page_bridge.h"
#include "platform/web_view.h"

namespace talvo::platform::gtk {

// Whether a provisional load ended only because it was cancelled: replaced
// by another load, or stopped by the page. Any other end, including a load
// that the time-out stopped or a redirect that the policy refused, is a
// failure to reach the page.
bool provisionalLoadCancelled(const GError* error, bool stoppedByTimeout);

// Whether the context menu keeps an item: never one that saves a resource to
// disk, opens a new window or starts the inspector.
bool keepsContextMenuAction(WebKitContextMenuAction action);

class WebKitView final : public WebView {
 public:
  // context: the web context (and with it the website data) the view uses;
  // extensionDir: the folder of the page bridge's web extension.
  WebKitView(WebKitWebContext* context, const std::string& extensionDir, const WebViewConfig& config,
             WebViewDelegate& delegate);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  void loadURL(const std::string& url, int timeoutSeconds) override;
  void loadHTML(const std::string& html) override;
  void evaluate(const std::string& script, EvaluateDone done) override;
  void evaluateForResult(const std::string& script, EvaluateResult done) override;
  void evaluateForText(const std::string& script, EvaluateText done) override;
  std::string currentURL() const override;
  double boundsWidth() const override;
  void setBackground(bool drawsBackground, Color underPage) override;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }

 private:
  class Chooser;

  void addScripts(const WebViewConfig& config);
  void stopTimer();
  void confineTo(const std::string& folder);
  void startLoad(const std::string& url, int timeoutSeconds);

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean onLoadTimeout(gpointer);
  static void onFilterSaved(GObject*, GAsyncResult*, gpointer);

  WebViewDelegate& delegate_;
  WebKitUserContentManager* manager_ = nullptr;  // one reference
  WebKitWebView* view_ = nullptr;                // one reference
  const std::vector<std::string> handlerNames_;
  const std::size_t maxBodyBytes_;  // longer page messages are dropped unread
  // Cancelled at destruction, so that no evaluation completion outlives the view.
  GCancellable* evaluations_ = nullptr;  // one reference
  guint loadTimer_ = 0;           // the loadURL time-out, 0 when none runs
  bool stoppedByTimeout_ = false;  // the current load was stopped by the time-out
  bool loadFailed_ = false;        // the current load failed; its FINISHED is no finish
  // A readable folder was asked for and its content rule is not in place yet:
  // loads wait (the last one asked for is kept). Stays true if the rule fails.
  bool confining_ = false;
  std::optional<std::pair<std::string, int>> waitingLoad_;
  UserActs acts_;                     // where the user last acted
  std::unique_ptr<Chooser> chooser_;  // the chooser on screen, if any
  WeakGuard guard_;                   // tells a batch's delivery that the view is gone
};

}  // namespace talvo::platform::gtk
