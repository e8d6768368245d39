// The seam between the platform-neutral core and a windowing backend.
//
// The core (app/, bridge/, files/, login/, sizing/, ...) talks to the desktop only
// through these interfaces. platform/gtk/ implements them with GTK 3 and
// WebKitGTK 4.1; platform/fake/ implements them deterministically for tests.
//
// Threads: every interface here is used on the main thread only, except
// SerialQueue (any thread) and MainThread::post (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_store.h"

namespace talvo::platform {

using Task = std::function<void()>;

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Screen coordinates in points; y grows downwards (the GTK convention).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool empty() const { return !(width > 0) || !(height > 0); }
  bool operator==(const Rect&) const = default;
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};

inline constexpr Color kClearColor{0, 0, 0, 0};

// Posts work to the main loop; callable from any thread. Work runs in the
// order posted.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(Task task) = 0;
};

// A serial queue: one worker runs submitted work in submission order.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(Task task) = 0;
  // Runs the task on the queue and waits until it has finished.
  virtual void sync(Task task) = 0;
};

// Facts about the frame that posted a page message, computed where page code
// cannot reach them (the GTK backend computes them in an isolated script world).
struct FrameFacts {
  bool isMainFrame = false;
  std::string url;       // the posting frame's document URL
  std::string protocol;  // origin scheme without ":", empty for an opaque origin
  std::string host;      // origin host, empty for an opaque origin
  int port = 0;          // origin port, 0 for the scheme's default port
};

enum class NavigationType { LinkActivated, Other };

struct NavigationAction {
  std::string url;
  bool targetIsMainFrame = false;  // false also when there is no target frame
  NavigationType type = NavigationType::Other;
};

enum class ViewKind { Main, Lab };

class WebView {
 public:
  virtual ~WebView() = default;
  virtual ViewKind kind() const = 0;
  // Loads a URL bypassing the local cache; a load still provisional after
  // timeoutSeconds is stopped so that it fails.
  virtual void loadURL(const std::string& url, int timeoutSeconds) = 0;
  // Loads an HTML text with no base URL.
  virtual void loadHTML(const std::string& html) = 0;
  // Evaluates script in the page's world. done (may be empty) gets whether the
  // evaluation succeeded and, when it failed, the error's numeric code.
  using EvaluateDone = std::function<void(bool ok, long errorCode)>;
  virtual void evaluate(const std::string& script, EvaluateDone done) = 0;
  virtual std::string currentURL() const = 0;
  virtual double boundsWidth() const = 0;
  // drawsBackground NO with a clear under-page colour makes the view transparent.
  virtual void setBackground(bool drawsBackground, Color underPage) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual Rect frame() const = 0;  // outer frame, title bar included
  virtual void setFrame(const Rect& frame, bool animate) = 0;
  virtual Size minSize() const = 0;
  virtual void setMinSize(Size size) = 0;
  virtual bool isFullScreen() const = 0;
  virtual void toggleFullScreen() = 0;
  // The workspace title-bar style: content under a transparent title bar
  // without title (true), or the normal title bar with its title (false).
  virtual bool fullSizeContent() const = 0;
  virtual void setFullSizeContent(bool on) = 0;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(Color color) = 0;
  virtual Color backgroundColor() const = 0;
  virtual void setBackdropHidden(bool hidden) = 0;
  // Work area of the window's monitor, else of the primary monitor; empty
  // when there is no monitor at all.
  virtual std::optional<Rect> visibleFrame() const = 0;
  virtual bool isMiniaturized() const = 0;
  virtual void deminiaturize() = 0;
  // Brings the window to the front and gives it the keyboard focus.
  virtual void present() = 0;
};

struct UserScript {
  std::string source;
  bool atDocumentStart = true;  // otherwise at document end
  // Every script of the main view is for the main frame only.
};

struct WebViewConfig {
  std::vector<UserScript> scripts;                // in injection order
  std::vector<std::string> messageHandlers;       // relayed handler names
  // A posted body longer than this (UTF-16 code units in the page, bytes in
  // the backend) is dropped before it is parsed or copied further.
  std::size_t maxMessageLength = 1 << 20;
  bool persistentData = true;                     // persistent store, cookies kept
  bool mediaNeedsGesture = false;
};

struct WindowConfig {
  std::string title;
  Size frameSize;
  Size minSize;
};

struct MenuItem {
  enum class Action { About, Reload, Hide, Quit, Separator };
  Action action = Action::Separator;
  std::string title;
  std::string accelerator;  // GTK accelerator text, e.g. "<Primary>r"; empty for none
};

// Callbacks from the web views; main thread.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool decidePolicy(WebView& view, const NavigationAction& action) = 0;
  // A response is about to be shown; answers whether it may load.
  virtual bool decideResponse(WebView& view, bool mainFrameMainResource) = 0;
  virtual void didStartProvisionalNavigation(WebView& view) = 0;
  // The new document replaced the old one; from here on its scripts post.
  virtual void didCommitNavigation(WebView& view) = 0;
  virtual void didFinishNavigation(WebView& view) = 0;
  // A load ended before its document was committed. cancelled: it was
  // replaced by another load or stopped by the page, not failed.
  virtual void didFailProvisionalNavigation(WebView& view, bool cancelled) = 0;
  // A page asked for a new window; no view is ever created.
  virtual void createWebView(WebView& view, const NavigationAction& action) = 0;
  virtual void webContentProcessDidTerminate(WebView& view) = 0;
  // A page message: the facts about the posting frame, computed where page
  // code cannot reach them, and the posted body as JSON text, not yet parsed.
  virtual void didReceiveScriptMessage(WebView& view, const std::string& handler, const FrameFacts& frame,
                                       std::string bodyJSON) = 0;
};

// Callbacks from the application, its menu and its windows; main thread.
class AppDelegate {
 public:
  virtual ~AppDelegate() = default;
  virtual void reload() = 0;  // "Volver a conectar"
  // A second launch or a reopen asks for the running copy.
  virtual void reopen() = 0;
  virtual bool windowShouldClose(Window& window) = 0;
  virtual void windowDidExitFullScreen(Window& window) = 0;
  virtual void willTerminate() = 0;
};

// Everything the core asks of the desktop. Main thread.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual MainThread& mainThread() = 0;
  virtual std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) = 0;

  virtual std::vector<std::string> arguments() const = 0;
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
  // The folder that holds the start-up scripts and "performance_lab_web".
  virtual std::string resourceDir() const = 0;
  // XDG desktop folder, empty when there is none.
  virtual std::string desktopDir() const = 0;
  virtual std::string homeDir() const = 0;

  virtual WebView& createMainWebView(const WebViewConfig& config, WebViewDelegate& delegate) = 0;
  virtual Window& createMainWindow(const WindowConfig& config, WebView& content,
                                   AppDelegate& delegate) = 0;
  virtual void installMenu(const std::vector<MenuItem>& items) = 0;
  // Brings the application to the front.
  virtual void activate() = 0;
  // Opens a URL with the default handler (browser; file manager for a folder).
  virtual void openURL(const std::string& url) = 0;
  virtual void log(const std::string& line) = 0;
  // The remembered login's keyring item and settings switch (login queue only).
  virtual SecretStore& secretStore() = 0;
  virtual Defaults& defaults() = 0;
};

}  // namespace talvo::platform
