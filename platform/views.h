// The role that makes web views, windows and the dialogs over them.
//
// Threads: main thread only.
// Lifetime: objects handed out as unique_ptr belong to the caller; a dialog's
// done runs at most once, on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/web_view.h"
#include "platform/window.h"

namespace talvo::platform {

class Views {
 public:
  virtual ~Views() = default;
  virtual std::unique_ptr<WebView> createWebView(const WebViewConfig& config, WebViewDelegate& delegate) = 0;
  virtual std::unique_ptr<Window> createWindow(const WindowConfig& config, WebView& content,
                                               WindowDelegate& delegate) = 0;
  // The standard about dialog for the application, over parent when given.
  virtual void showAbout(const std::string& name, Window* parent) = 0;
  // A save dialog, modal on parent, proposing proposedName and asking before
  // it replaces a file. done runs on the main thread with the chosen path, or
  // with nothing when the user cancels.
  using SaveDone = std::function<void(std::optional<std::string> path)>;
  virtual void saveFileDialog(Window& parent, const std::string& proposedName, SaveDone done) = 0;
};

}  // namespace talvo::platform
