// TALVOCloud: the application's one controller.
//
// It is the delegate of the application, its main window and the main web
// view, and receives every page message. It owns the feature objects (file
// reception, remembered login, home sizing) and wires them to the platform.
//
// Threads: everything here runs on the main thread, except the file receiver,
// which lives on fileQueue ("com.talvo.file-transfer") and is only reached by
// work submitted to that queue. Results come back by MainThread::post, each
// closure holding a weak lifetime token so that it is dropped once the
// controller is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/message.h"
#include "platform/platform.h"

namespace talvo {

class TALVOFileReceiver;
class TALVORememberedLogin;
class TALVOHomeSizing;

// Fixed texts and values of the shell.
inline constexpr const char* kWindowTitle = "TALVO Control";
inline constexpr platform::Size kHomeFrameSize{385, 506};
inline constexpr platform::Size kWorkspaceMinSize{480, 440};
inline constexpr platform::Color kWorkspaceColor{0.02, 0.03, 0.04, 1.0};
inline constexpr const char* kMainHandler = "talvoMac";
inline constexpr const char* kLabHandler = "talvoLab";
inline constexpr const char* kLabWebFolder = "performance_lab_web";
inline constexpr const char* kGlobalsScript =
    "window.talvoNativeFiles=true;window.talvoFileBridgeVersion=2;window.talvoAppVersion='1.1';"
    "window.talvoReleaseLabel='TALVO OFICIAL 1.1';window.talvoPerformanceLabRequiresOwner=true;";
inline constexpr const char* kLabAvailabilityScript =
    "window.talvoPerformanceLabAvailable=true;window.talvoPerformanceLabInitialEnabled=false;";
inline constexpr const char* kInitializeCall = "\n;window.talvoInitializeNativeUI?.();";
inline constexpr const char* kOfflinePage =
    "<html><meta charset='utf-8'><body style='background:#121923;color:#f4f7fa;font:16px "
    "-apple-system;text-align:center;padding:15vh 20px'><h1>TALVO</h1><p>No se pudo conectar con el "
    "servidor.</p><p>Comprueba Internet y pulsa \xE2\x8C\x98R para reintentar.</p></body></html>";
inline constexpr int kHomeLoadTimeoutSeconds = 15;
// The largest page message body accepted, far above the largest valid one (a
// "fileChunk" of about 44 KB); longer ones are dropped unparsed.
inline constexpr std::size_t kMaxPageMessageLength = 1 << 20;

// Concatenates the named files of a folder with the join format
// "\n<text>\n;", skipping files that are missing, unreadable, not UTF-8 or empty.
std::string joinScriptFiles(const std::string& folder, const std::vector<std::string>& names);

// Reads a page message's "value" as a boolean: JSON booleans as they are,
// numbers by being non-zero, strings by their first significant character,
// and anything else (missing, null, arrays, objects) as false.
bool readBool(const Json* value);

class TALVOCloud final : public platform::WebViewDelegate, public platform::AppDelegate {
 public:
  explicit TALVOCloud(platform::Platform& platform);
  ~TALVOCloud() override;
  TALVOCloud(const TALVOCloud&) = delete;
  TALVOCloud& operator=(const TALVOCloud&) = delete;

  // The launch sequence: queues and feature objects, web view, window, menu,
  // first load.
  void applicationDidFinishLaunching();

  void load();
  void buildMenu();
  void applyHomeWindowFrame();

  // AppDelegate
  void reload() override;
  void reopen() override;
  bool windowShouldClose(platform::Window& window) override;
  void windowDidExitFullScreen(platform::Window& window) override;
  void willTerminate() override;

  // WebViewDelegate
  bool decidePolicy(platform::WebView& view, const platform::NavigationAction& action) override;
  bool decideResponse(platform::WebView& view, bool mainFrameMainResource) override;
  void didStartProvisionalNavigation(platform::WebView& view) override;
  void didCommitNavigation(platform::WebView& view) override;
  void didFinishNavigation(platform::WebView& view) override;
  void didFailProvisionalNavigation(platform::WebView& view, bool cancelled) override;
  void createWebView(platform::WebView& view, const platform::NavigationAction& action) override;
  void webContentProcessDidTerminate(platform::WebView& view) override;
  void didReceiveScriptMessage(platform::WebView& view, const std::string& handler,
                               const platform::FrameFacts& frame, std::string bodyJSON) override;

  // State, readable for tests and for the features that later plug in.
  bool developmentFlag() const { return developmentFlag_; }
  bool inWorkspace() const { return inWorkspace_; }
  bool restoreHomeAfterFullscreen() const { return restoreHomeAfterFullscreen_; }
  const std::string& homeAccess() const { return homeAccess_; }
  const std::string& nativeUISource() const { return nativeUISource_; }
  std::uint64_t homePageGeneration() const { return homePageGeneration_; }
  std::uint64_t labAccountGeneration() const { return labAccountGeneration_; }
  bool labEnabled() const { return labEnabled_; }
  bool labOwnerAuthorized() const { return labOwnerAuthorized_; }
  bool labAutoStartRequested() const { return labAutoStartRequested_; }
  const TALVOHomeSizing& homeSizing() const { return *homeSizing_; }
  platform::SerialQueue& fileQueue() { return *fileQueue_; }
  platform::SerialQueue& labQueue() { return *labQueue_; }
  std::string serviceHost() const { return serviceHost_; }
  std::string labStartFile() const;

  // Overrides the compiled-in service host; for tests that need another host.
  void setServiceHost(std::string host) { serviceHost_ = std::move(host); }

 private:
  bool trustedLabMain() const;
  void route(RelayedMessage& message);
  void deliverCredentialMessage(const Json& body);
  void applyWorkspace(bool value);

  // Entry points of features that arrive with their own work; each does the
  // least that keeps the shell's behaviour right until then.
  void handleFileMessage(Json body);
  void discardFile();
  void applyLabEnabled(bool enabled);
  void cancelLabAccountAccess();
  void verifyLabAccount(const Json& body);
  void handleLabCommand(const RelayedMessage& message);

  platform::Platform& platform_;
  std::string serviceHost_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

  platform::Window* window_ = nullptr;
  platform::WebView* view_ = nullptr;
  bool inWorkspace_ = false;
  bool restoreHomeAfterFullscreen_ = false;
  bool developmentFlag_ = false;
  std::string homeAccess_;
  std::string nativeUISource_;
  std::uint64_t homePageGeneration_ = 0;
  // A main-view load has started and its document is not committed yet.
  bool mainLoadProvisional_ = false;

  bool labEnabled_ = false;
  bool labOwnerAuthorized_ = false;
  bool labAutoStartRequested_ = false;
  std::uint64_t labAccountGeneration_ = 0;
  std::uint64_t labGeneration_ = 0;

  std::unique_ptr<TALVORememberedLogin> rememberedLogin_;
  std::unique_ptr<TALVOHomeSizing> homeSizing_;
  // Lives on fileQueue_. Declared before the queue so that the queue (and the
  // work still on it) goes first.
  std::unique_ptr<TALVOFileReceiver> fileReceiver_;
  std::unique_ptr<platform::SerialQueue> fileQueue_;
  std::unique_ptr<platform::SerialQueue> labQueue_;
};

}  // namespace talvo
