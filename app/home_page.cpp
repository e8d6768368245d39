#include "app/home_page.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "app/navigation_rules.h"
#include "app/shell_texts.h"
#include "base/json_value.h"
#include "bridge/gate.h"
#include "bridge/message.h"

namespace talvo {

HomePage::HomePage(platform::Views& views, platform::Desktop& desktop, platform::MainThread& main,
                   const platform::WebViewConfig& config, std::string nativeUISource, std::string serviceHost,
                   const Router& router, Delegate& delegate)
    : desktop_(desktop),
      main_(main),
      nativeUISource_(std::move(nativeUISource)),
      serviceHost_(std::move(serviceHost)),
      router_(router),
      delegate_(delegate),
      view_(views.createWebView(config, *this)) {}

void HomePage::load() { view_->loadURL(homeURL(serviceHost_), kHomeLoadTimeoutSeconds); }

bool HomePage::trusted() const { return trustedHomeURL(view_->currentURL(), serviceHost_); }

void HomePage::call(std::string_view prefix, const Json& value) {
  std::optional<std::string> script = pageCall(prefix, value);
  if (!script) return;
  // The first call of a turn posts the evaluation that takes every call
  // queued by then.
  const bool first = pendingCalls_.empty();
  pendingCalls_.push_back(std::move(*script));
  if (!first) return;
  main_.post([this, alive = guard_.token()] {
    if (alive.alive()) evaluateCalls();
  });
}

void HomePage::callAll(std::string_view prefix, const std::vector<Json>& values) {
  for (const Json& value : values) {
    if (std::optional<std::string> script = pageCall(prefix, value)) pendingCalls_.push_back(std::move(*script));
  }
  evaluateCalls();
}

void HomePage::evaluateCalls() {
  const std::vector<std::string> calls = std::exchange(pendingCalls_, {});
  if (calls.empty()) return;
  if (calls.size() == 1) {
    view_->evaluate(calls.front(), {});
    return;
  }
  // Each call in a statement of its own: a page function that throws ends
  // only its call, whose error goes unseen as a lone evaluation's does.
  std::string script;
  for (const std::string& call : calls) script += "try{" + call + "}catch(e){}";
  view_->evaluate(script, {});
}

bool HomePage::allowNavigation(platform::WebView&, const platform::NavigationAction& action) {
  const NavigationDecision decision = decideNavigation(ViewRole::Main, action, serviceHost_, {});
  if (decision.openInBrowser) desktop_.openURL(action.url);
  return decision.allow;
}

bool HomePage::allowResponse(platform::WebView&, bool mainFrameMainResource) {
  // Sub-frame documents never load: a navigation action does not tell whether
  // it targets an iframe, its response does.
  return mainFrameMainResource;
}

void HomePage::newWindowRequested(platform::WebView&, const platform::NavigationAction& action) {
  if (serviceHostURL(action.url, serviceHost_, false)) desktop_.openURL(action.url);
}

void HomePage::loadStarted(platform::WebView& view) {
  assert(main_.isCurrent());
  if (&view != view_.get()) return;
  generation_.advance();
  provisional_ = true;
  pendingCalls_.clear();
  delegate_.homePageWillChange();
}

void HomePage::loadCommitted(platform::WebView& view) {
  if (&view == view_.get()) provisional_ = false;
}

void HomePage::loadFinished(platform::WebView& view) {
  if (&view != view_.get()) return;
  if (trusted() && !nativeUISource_.empty()) {
    // The view owns the completion: it never runs after the view is gone.
    view.evaluate(nativeUISource_ + kInitializeCall, [this](bool ok, long code) {
      if (ok) return;
      char line[96];
      std::snprintf(line, sizeof line, kInitializeFailedLog, code);
      desktop_.log(line);
    });
  }
  delegate_.homePageDidFinishLoading();
}

void HomePage::loadFailedBeforeCommit(platform::WebView& view, bool cancelled) {
  if (&view != view_.get()) return;
  provisional_ = false;
  // A load that another load replaced leaves the screen to that load.
  if (!cancelled) view.loadHTML(kOfflinePage);
}

void HomePage::webProcessTerminated(platform::WebView& view) {
  if (&view == view_.get()) load();
}

void HomePage::pageMessage(platform::WebView& view, const std::string& handler, const FrameFacts& frame,
                           platform::SharedText bodyJSON) {
  if (handler != kMainHandler || bodyJSON.size > kMaxPageMessageLength || provisional_) return;
  if (!pageFramePassesGate(frame, &view == view_.get(), view_->currentURL(), serviceHost_)) return;
  // File pieces go on unparsed: the file queue reads them, off this thread.
  if (router_.routeText(bodyJSON)) return;
  // A body that cannot be held without loss is dropped.
  std::optional<Json> body = parseJson(bodyJSON.view());
  if (!body || !pageBodyPassesGate(*body)) return;
  RelayedMessage message{frame, std::make_shared<const Json>(std::move(*body))};
  router_.route(message);
}

void HomePage::pageMessagesEnd(platform::WebView& view) {
  if (&view == view_.get()) delegate_.homePageMessagesEnd();
}

std::optional<platform::FileChooser> HomePage::fileChooserRequested(platform::WebView&, const FrameFacts& frame) {
  if (!fileInputPassesGate(frame, view_->currentURL(), serviceHost_)) return std::nullopt;
  return platform::FileChooser{&delegate_.homePageWindow(), kFileChooserAcceptLabel};
}

}  // namespace talvo
