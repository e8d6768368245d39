// The web view and window events as the lab window takes them: the load
// events, new-window requests and the end of full screen change nothing for
// the lab and are answered here, once; a derived class implements only the
// events it acts on.
//
// Threads: main thread only. Lifetime: that of the derived class.
#pragma once

#include "platform/web_view.h"
#include "platform/window.h"

namespace talvo {

class LabViewEvents : public platform::WebViewDelegate, public platform::WindowDelegate {
 public:
  void newWindowRequested(platform::WebView&, const platform::NavigationAction&) final {}
  void loadStarted(platform::WebView&) final {}
  void loadCommitted(platform::WebView&) final {}
  void loadFinished(platform::WebView&) final {}
  void loadFailedBeforeCommit(platform::WebView&, bool) final {}
  void didExitFullScreen(platform::Window&) final {}
};

}  // namespace talvo
