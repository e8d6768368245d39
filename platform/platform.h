// The seam between the platform-neutral core and a desktop backend: what the
// core asks of the desktop, one small interface per role (see the headers
// included here, each with its threads and lifetime). platform/gtk/ and
// platform/linux/ implement it with GTK 3, WebKitGTK 4.1 and GLib;
// platform/fake/ implements it deterministically for tests.
//
// Threads: Platform is used on the main thread only.
// Lifetime: the backend creates the Platform before the core and destroys it
// after; objects it hands out as unique_ptr belong to the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/https_client.h"
#include "platform/main_thread.h"
#include "platform/process_probe.h"
#include "platform/process_runner.h"
#include "platform/secret_store.h"
#include "platform/serial_queue.h"
#include "platform/timer.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace talvo::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual MainThread& mainThread() = 0;
  virtual std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) = 0;
  // Calls fire every intervalSeconds on the main thread until the timer is destroyed.
  virtual std::unique_ptr<RepeatingTimer> startRepeatingTimer(double intervalSeconds, Task fire) = 0;
  virtual ProcessProbe& processProbe() = 0;
  virtual ProcessRunner& processRunner() = 0;
  // Runs work on a thread of its own and then done on the main thread.
  // Nothing waits for the work, quitting included; done is dropped when the
  // main loop has ended by then.
  virtual void runDetached(Task work, Task done) = 0;

  virtual std::vector<std::string> arguments() const = 0;
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
  // The folder of the application's own resources, next to the executable.
  virtual std::string resourceDir() const = 0;
  // XDG desktop folder, empty when there is none.
  virtual std::string desktopDir() const = 0;
  virtual std::string homeDir() const = 0;

  virtual std::unique_ptr<WebView> createWebView(const WebViewConfig& config, WebViewDelegate& delegate) = 0;
  virtual std::unique_ptr<Window> createWindow(const WindowConfig& config, WebView& content,
                                               WindowDelegate& delegate) = 0;

  virtual void setAppDelegate(AppDelegate& delegate) = 0;
  virtual void installMenu(const std::vector<MenuItem>& items) = 0;
  // The standard about dialog for the application, over parent when given.
  virtual void showAbout(const std::string& name, Window* parent) = 0;
  // A save dialog, modal on parent, proposing proposedName and asking before
  // it replaces a file. done runs on the main thread with the chosen path, or
  // with nothing when the user cancels.
  using SaveDone = std::function<void(std::optional<std::string> path)>;
  virtual void saveFileDialog(Window& parent, const std::string& proposedName, SaveDone done) = 0;
  // Ends the application; AppDelegate::willTerminate runs on the way out.
  virtual void quit() = 0;
  // Opens a URL with the default handler (browser; file manager for a folder).
  virtual void openURL(const std::string& url) = 0;
  virtual void log(const std::string& line) = 0;

  virtual std::unique_ptr<SecretStore> secretStore(const SecretItemId& item) = 0;
  virtual Defaults& defaults() = 0;
  // A client for HTTPS GETs to the service host, trusting what this build trusts.
  virtual std::unique_ptr<HttpsClient> makeHttpsClient() = 0;
};

}  // namespace talvo::platform
