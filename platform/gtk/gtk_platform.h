// Platform over GTK 3, WebKitGTK 4.1 and GLib: the real desktop backend.
//
// It creates web views and windows on request (the caller owns them),
// installs the application menu with its accelerators and sends its commands
// to the AppDelegate, and gives the core keyring stores and the settings file.
// The persistent website data live under $XDG_DATA_HOME/talvo-control/webkit
// and $XDG_CACHE_HOME/talvo-control/webkit, cookies included; both folders
// are kept at mode 0700. With webSandbox, every web context runs its web
// processes in WebKit's sandbox; a view's readable folder is the one path it
// adds to it, read-only.
//
// SIGTERM, SIGINT and SIGHUP quit the application the way its Quit command
// does, so that the controller's end runs; the process then exits 0.
//
// Threads: main thread only, except mainThread().post and the serial queues
// it makes. The stores and defaults() are used on the queue of the feature
// that owns them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/app_window.h"
#include "platform/linux/glib_main_thread.h"
#include "platform/linux/glib_timer.h"
#include "platform/linux/keyring/keyfile_defaults.h"
#include "platform/linux/keyring/libsecret_store.h"
#include "platform/linux/posix_process_runner.h"
#include "platform/gtk/web_view.h"
#include "platform/platform.h"

namespace talvo::platform::gtk {

// The data folder for xdgDataHome ($XDG_DATA_HOME, null when unset) and
// homeDir: xdgDataHome when it is an absolute path, else homeDir's
// .local/share (the XDG rule: a relative value is ignored).
std::string dataFolderFor(const char* xdgDataHome, const std::string& homeDir);
// The data folder for this process's environment: what GtkPlatform::dataFolder
// gives, and what the entry takes for the lock before a GtkPlatform exists.
std::string userDataFolder();

class GtkPlatform final : public Platform {
 public:
  // application: registered and past its startup; arguments: the process's;
  // webExtensionDir: the folder of the page bridge's web extension, which
  // every web view's pages need to post messages; webSandbox: whether the web
  // contexts ask for WebKit's sandbox (decided before, see web_sandbox.h).
  GtkPlatform(GtkApplication* application, std::vector<std::string> arguments, std::string resourceDir,
              std::string webExtensionDir, bool webSandbox);
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  MainThread& mainThread() override { return mainThread_; }
  std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;
  std::unique_ptr<RepeatingTimer> startRepeatingTimer(double intervalSeconds, Task fire) override;
  ProcessProbe& processProbe() override { return processProbe_; }
  ProcessRunner& processRunner() override { return processRunner_; }
  FileSystem& fileSystem() override { return systemFileSystem(); }
  void runDetached(Task work, Task done) override;
  std::vector<std::string> arguments() const override { return arguments_; }
  std::optional<std::string> environment(const std::string& name) const override;
  std::string resourceDir() const override { return resourceDir_; }
  std::string desktopDir() const override;
  std::string homeDir() const override;
  std::string dataFolder() const override { return userDataFolder(); }
  std::unique_ptr<WebView> createWebView(const WebViewConfig& config, WebViewDelegate& delegate) override;
  std::unique_ptr<Window> createWindow(const WindowConfig& config, WebView& content,
                                       WindowDelegate& delegate) override;
  void setAppDelegate(AppDelegate& delegate) override { appDelegate_ = &delegate; }
  void installMenu(const std::vector<MenuItem>& items) override;
  void showAbout(const std::string& name, Window* parent) override;
  void saveFileDialog(Window& parent, const std::string& proposedName, SaveDone done) override;
  void quit() override;
  void openURL(const std::string& url) override;
  void log(const std::string& line) override;
  std::unique_ptr<SecretStore> secretStore(const SecretItemId& item) override;
  Defaults& defaults() override { return defaults_; }
  std::unique_ptr<HttpsClient> makeHttpsClient() override;

  // The application was activated again; main.cpp forwards it.
  void reopen();

 private:
  struct MenuCommand {
    GtkPlatform* platform;
    std::string id;
  };

  // readableFolder: the one path a new context adds to its sandbox; a
  // context that exists already cannot add one.
  WebKitWebContext* webContext(bool persistentData, const std::string& readableFolder);
  WebKitWebContext* newContext(WebKitWebsiteDataManager* manager, const std::string& readableFolder);

  // Gives every window the application's icon.
  void setWindowIcon();
  static void onCommand(GSimpleAction*, GVariant*, gpointer);
  static void onShutdown(GApplication*, gpointer);
  static gboolean onQuitSignal(gpointer);

  GtkApplication* application_;  // one reference
  glib::GlibMainThread mainThread_;
  glib::LinuxProcessProbe processProbe_;
  glib::PosixProcessRunner processRunner_;
  const std::vector<std::string> arguments_;
  const std::string resourceDir_;
  const std::string webExtensionDir_;
  const bool webSandbox_;
  glib::KeyFileDefaults defaults_;
  WebKitWebContext* persistentContext_ = nullptr;  // one reference, made on first use
  WebKitWebContext* ephemeralContext_ = nullptr;   // one reference, made on first use
  std::vector<std::string> sandboxFolders_;         // the readable folders the contexts were made with
  bool themeChosen_ = false;  // the dark theme variant and the icon, set before the first window
  AppDelegate* appDelegate_ = nullptr;
  std::vector<std::unique_ptr<MenuCommand>> commands_;  // the installed menu's actions
  gulong shutdownHandler_ = 0;
  std::vector<guint> signalSources_;  // SIGTERM, SIGINT, SIGHUP: quit
};

}  // namespace talvo::platform::gtk
