// Platform over GTK 3, WebKitGTK 4.1 and GLib: the real desktop backend.
//
// It creates the one main web view and the one main window on request, owns
// them for the life of the process, installs the application menu with its
// accelerators, and gives the core the keyring store and the settings file.
// The persistent website data live under $XDG_DATA_HOME/talvo-control/webkit
// and $XDG_CACHE_HOME/talvo-control/webkit, cookies included; both folders
// are kept at mode 0700.
//
// Threads: main thread only, except mainThread().post and the serial queues
// it makes. secretStore() and defaults() are used on the login queue.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/app_window.h"
#include "platform/gtk/glib_main_thread.h"
#include "platform/gtk/keyring/keyfile_defaults.h"
#include "platform/gtk/keyring/libsecret_store.h"
#include "platform/gtk/web_view.h"
#include "platform/platform.h"

namespace talvo::platform::gtk {

class GtkPlatform final : public Platform {
 public:
  // application: registered and past its startup; arguments: the process's.
  GtkPlatform(GtkApplication* application, std::vector<std::string> arguments, std::string resourceDir);
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  MainThread& mainThread() override { return mainThread_; }
  std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;
  std::vector<std::string> arguments() const override { return arguments_; }
  std::optional<std::string> environment(const std::string& name) const override;
  std::string resourceDir() const override { return resourceDir_; }
  std::string desktopDir() const override;
  std::string homeDir() const override;
  WebView& createMainWebView(const WebViewConfig& config, WebViewDelegate& delegate) override;
  Window& createMainWindow(const WindowConfig& config, WebView& content, AppDelegate& delegate) override;
  void installMenu(const std::vector<MenuItem>& items) override;
  void activate() override;
  void openURL(const std::string& url) override;
  void log(const std::string& line) override;
  SecretStore& secretStore() override { return secretStore_; }
  Defaults& defaults() override { return defaults_; }

 private:
  WebKitWebContext* webContext(bool persistentData);
  void showAbout();

  static void onAbout(GSimpleAction*, GVariant*, gpointer);
  static void onReload(GSimpleAction*, GVariant*, gpointer);
  static void onHide(GSimpleAction*, GVariant*, gpointer);
  static void onQuit(GSimpleAction*, GVariant*, gpointer);

  GtkApplication* application_;  // one reference
  GlibMainThread mainThread_;
  const std::vector<std::string> arguments_;
  const std::string resourceDir_;
  LibsecretStore secretStore_;
  KeyFileDefaults defaults_;
  WebKitWebContext* persistentContext_ = nullptr;  // one reference, made on first use
  WebKitWebContext* ephemeralContext_ = nullptr;   // one reference, made on first use
  AppDelegate* appDelegate_ = nullptr;             // the main window's delegate
  std::string applicationName_;                    // the main window's title, for About
  // The view goes before the window that shows it, so its signal handlers
  // are gone before the window destroys the widgets.
  std::unique_ptr<AppWindow> mainWindow_;
  std::unique_ptr<WebKitView> mainView_;
};

}  // namespace talvo::platform::gtk
