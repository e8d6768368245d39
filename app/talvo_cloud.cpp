#include "app/talvo_cloud.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <glib.h>

#include "app/navigation_rules.h"
#include "build_settings.h"
#include "files/file_receiver.h"
#include "login/remembered_login.h"
#include "sizing/home_sizing.h"

namespace talvo {

using platform::Rect;
using platform::ViewKind;
using platform::WebView;
using platform::Window;

namespace {

constexpr const char* kCredentialTypes[] = {"credentialLoad", "credentialStore", "credentialForget"};
constexpr const char* kFileTypes[] = {"fileBegin", "fileChunk", "fileFinish", "fileCancel", "filesReveal", "filesPrepare"};

template <std::size_t N>
bool oneOf(const std::string& value, const char* const (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return value == item; });
}

// The origin port rule: the default port (0) or 443 written out.
bool originPortAllowed(const platform::FrameFacts& frame) { return frame.port == 0 || frame.port == 443; }

bool readFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = std::move(buffer).str();
  return true;
}

}  // namespace

std::string joinScriptFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    std::string text;
    if (!readFile(std::filesystem::path(folder) / name, text)) continue;
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) continue;
    joined.append("\n").append(text).append("\n;");
  }
  return joined;
}

bool readBool(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) {
    // The usual reading of a text as a flag: skip white space, one sign and
    // leading zeros; then Y, y, T, t or a digit 1-9 mean true.
    const std::string& text = value->get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < text.size() && g_ascii_isspace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

TALVOCloud::TALVOCloud(platform::Platform& platform)
    : platform_(platform), serviceHost_(settings::kServiceHost) {}

TALVOCloud::~TALVOCloud() = default;

std::string TALVOCloud::labStartFile() const {
  return (std::filesystem::path(platform_.resourceDir()) / kLabWebFolder / "index.html").string();
}

void TALVOCloud::applicationDidFinishLaunching() {
  fileQueue_ = platform_.makeSerialQueue("com.talvo.file-transfer");
  {
    std::weak_ptr<int> alive = lifetime_;
    platform::MainThread& main = platform_.mainThread();
    fileReceiver_ = std::make_unique<TALVOFileReceiver>(
        platform_.desktopDir(), platform_.homeDir(),
        [this, alive, &main](Json reply) {
          main.post([this, alive, reply = std::move(reply)] {
            if (alive.expired() || !view_) return;
            if (auto script = pageCall("window.talvoFileResult?.(", reply)) view_->evaluate(*script, {});
          });
        },
        [this, alive, &main](std::string folder) {
          main.post([this, alive, folder = std::move(folder)] {
            if (alive.expired()) return;
            if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
              platform_.openURL(uri);
              g_free(uri);
            }
          });
        });
  }
  rememberedLogin_ = std::make_unique<TALVORememberedLogin>(
      platform_.secretStore(), platform_.defaults(), platform_.mainThread(),
      platform_.makeSerialQueue("com.talvo.remembered-login"));
  homeSizing_ = std::make_unique<TALVOHomeSizing>(kHomeFrameSize);
  homeAccess_ = "code";
  labQueue_ = platform_.makeSerialQueue("com.talvo.performance-reports");

  const std::vector<std::string> args = platform_.arguments();
  developmentFlag_ = std::find(args.begin(), args.end(), "--development") != args.end();
  if (!developmentFlag_) {
    std::optional<std::string> mode = platform_.environment("TALVO_DEV_MODE");
    developmentFlag_ = mode && *mode == "1";
  }
  labEnabled_ = false;
  labAutoStartRequested_ = developmentFlag_;

  const std::string resources = platform_.resourceDir();
  nativeUISource_ = joinScriptFiles(resources, {"native-ui-bootstrap.js", "home-layout.js", "remember-login.js",
                                                "session-presentation.js", "lab-owner-access.js",
                                                "home-window-size.js"});
  const std::string labWebSource =
      joinScriptFiles((std::filesystem::path(resources) / kLabWebFolder).string(),
                      {"model.js", "diagnostics.js", "repairs.js", "viewer-bridge.js"});

  platform::WebViewConfig config;
  config.persistentData = true;
  config.mediaNeedsGesture = false;
  config.messageHandlers = {kMainHandler};
  config.maxMessageLength = kMaxPageMessageLength;
  config.scripts.push_back({kGlobalsScript, true});
  config.scripts.push_back({kLabAvailabilityScript, true});
  if (!nativeUISource_.empty()) config.scripts.push_back({nativeUISource_, false});
  if (!labWebSource.empty()) config.scripts.push_back({labWebSource, false});
  view_ = &platform_.createMainWebView(config, *this);

  window_ = &platform_.createMainWindow({kWindowTitle, kHomeFrameSize, kHomeFrameSize}, *view_, *this);
  window_->setOpaque(false);
  window_->setBackgroundColor(platform::kClearColor);
  window_->setBackdropHidden(false);
  view_->setBackground(false, platform::kClearColor);

  applyHomeWindowFrame();
  window_->present();
  platform_.activate();
  buildMenu();
  load();
}

void TALVOCloud::load() {
  if (view_) view_->loadURL(homeURL(serviceHost_), kHomeLoadTimeoutSeconds);
}

void TALVOCloud::buildMenu() {
  using Action = platform::MenuItem::Action;
  platform_.installMenu({
      {Action::About, "Acerca de TALVO Control", ""},
      {Action::Reload, "Volver a conectar", "<Primary>r"},
      {Action::Separator, "", ""},
      {Action::Hide, "Ocultar TALVO Control", "<Primary>h"},
      {Action::Quit, "Salir de TALVO Control", "<Primary>q"},
  });
}

void TALVOCloud::applyHomeWindowFrame() {
  if (!window_ || inWorkspace_ || window_->isFullScreen()) return;
  std::optional<Rect> visible = window_->visibleFrame();
  if (!visible || visible->empty()) return;
  const Rect target = homeSizing_ ? homeSizing_->frameInVisibleRect(*visible) : Rect{};
  if (target.empty()) return;
  if (window_->fullSizeContent()) window_->setFullSizeContent(false);
  window_->setMinSize({target.width, target.height});
  if (!(window_->frame() == target)) window_->setFrame(target, false);
}

void TALVOCloud::reload() { load(); }

void TALVOCloud::reopen() {
  if (window_) window_->present();
  platform_.activate();
}

bool TALVOCloud::windowShouldClose(Window&) { return true; }

void TALVOCloud::windowDidExitFullScreen(Window&) {
  if (!restoreHomeAfterFullscreen_) return;
  restoreHomeAfterFullscreen_ = false;
  applyHomeWindowFrame();
}

void TALVOCloud::willTerminate() {
  cancelLabAccountAccess();
  if (labQueue_) labQueue_->sync([] {});
  if (fileQueue_) fileQueue_->sync([this] { discardFile(); });
}

// ---- Navigation policy ----------------------------------------------------

bool TALVOCloud::decidePolicy(WebView& view, const platform::NavigationAction& action) {
  if (&view != view_ && view.kind() != ViewKind::Lab) return false;
  NavigationDecision decision = decideNavigation(view.kind(), action, serviceHost_, labStartFile());
  if (decision.openInBrowser) platform_.openURL(action.url);
  return decision.allow;
}

bool TALVOCloud::decideResponse(WebView&, bool mainFrameMainResource) {
  // Sub-frame documents never load: a navigation action does not tell whether
  // it targets an iframe, its response does.
  return mainFrameMainResource;
}

void TALVOCloud::didStartProvisionalNavigation(WebView& view) {
  if (&view != view_) return;
  ++labAccountGeneration_;
  labOwnerAuthorized_ = false;
  cancelLabAccountAccess();
  applyLabEnabled(false);
  ++homePageGeneration_;
  fileQueue_->async([this] { discardFile(); });
  mainLoadProvisional_ = true;
}

void TALVOCloud::didCommitNavigation(WebView& view) {
  if (&view == view_) mainLoadProvisional_ = false;
}

void TALVOCloud::didFinishNavigation(WebView& view) {
  if (&view != view_) return;
  if (trustedHomeURL(view.currentURL(), serviceHost_) && !nativeUISource_.empty()) {
    std::weak_ptr<int> alive = lifetime_;
    view.evaluate(nativeUISource_ + kInitializeCall, [this, alive](bool ok, long code) {
      if (ok || alive.expired()) return;
      char line[96];
      std::snprintf(line, sizeof line, "TALVO: no se pudo inicializar la interfaz nativa (%ld).", code);
      platform_.log(line);
    });
  }
  if (trustedLabMain()) {
    view.evaluate(labEnabled_ ? "window.TalvoLabBridge?.enable?.(true)" : "window.TalvoLabBridge?.enable?.(false)",
                  {});
  }
}

void TALVOCloud::didFailProvisionalNavigation(WebView& view, bool cancelled) {
  if (&view != view_) return;
  mainLoadProvisional_ = false;
  // A load that another load replaced leaves the screen to that load.
  if (!cancelled) view.loadHTML(kOfflinePage);
}

void TALVOCloud::createWebView(WebView& view, const platform::NavigationAction& action) {
  if (view.kind() == ViewKind::Lab) return;
  if (serviceHostURL(action.url, serviceHost_, false)) platform_.openURL(action.url);
}

void TALVOCloud::webContentProcessDidTerminate(WebView& view) {
  if (&view == view_) {
    load();
  } else if (view.kind() == ViewKind::Lab) {
    applyLabEnabled(false);
  }
}

bool TALVOCloud::trustedLabMain() const { return view_ && trustedHomeURL(view_->currentURL(), serviceHost_); }

// ---- Page messages --------------------------------------------------------

void TALVOCloud::didReceiveScriptMessage(WebView& view, const std::string& handler, const platform::FrameFacts& frame,
                                         std::string bodyJSON) {
  if (handler != kLabHandler && handler != kMainHandler) return;
  if (bodyJSON.size() > kMaxPageMessageLength) return;
  if (handler == kLabHandler) {
    // A body that cannot be converted without loss is dropped.
    if (std::optional<Json> body = parseJson(bodyJSON)) handleLabCommand({frame, std::move(*body)});
    return;
  }
  // What the old document posts after a navigation of the main view started
  // is not for the page that replaces it.
  if (mainLoadProvisional_) return;
  if (!view_ || !pageFramePassesGate(frame, &view == view_, view_->currentURL(), serviceHost_)) return;
  std::optional<Json> body = parseJson(bodyJSON);
  if (!body || !pageBodyPassesGate(*body)) return;
  RelayedMessage message{frame, std::move(*body)};
  route(message);
}

void TALVOCloud::route(RelayedMessage& message) {
  Json& body = message.body;
  const std::string type = *stringMember(body, "type");
  if (oneOf(type, kCredentialTypes)) {
    if (originPortAllowed(message.frame)) deliverCredentialMessage(body);
  } else if (type == "homeSize") {
    // Recognised and ignored.
  } else if (type == "homeLayout") {
    if (inWorkspace_ || window_->isFullScreen() || !originPortAllowed(message.frame)) return;
    if (homeSizing_->acceptLayout(body, view_ ? view_->boundsWidth() : 0, homeAccess_)) applyHomeWindowFrame();
  } else if (type == "homeAccess") {
    const std::string* tab = stringMember(body, "tab");
    if (tab && (*tab == "code" || *tab == "account")) homeAccess_ = *tab;
  } else if (type == "performanceLabAccount") {
    if (originPortAllowed(message.frame)) verifyLabAccount(body);
  } else if (type == "performanceLabToggle") {
    const std::optional<UrlParts> frameURL = parseUrl(message.frame.url);
    const Json* enabled = member(body, "enabled");
    if (!frameURL || !isHomePath(frameURL->path)) return;
    if (!enabled || !enabled->is_boolean()) return;
    if (!enabled->get<bool>()) {
      applyLabEnabled(false);
    } else if (labOwnerAuthorized_) {
      applyLabEnabled(true);
    }
  } else if (oneOf(type, kFileTypes)) {
    handleFileMessage(std::move(body));
  } else if (type == "workspace") {
    applyWorkspace(readBool(member(body, "value")));
  } else if (type == "fullscreen") {
    if (readBool(member(body, "value")) != window_->isFullScreen()) window_->toggleFullScreen();
  }
}

void TALVOCloud::deliverCredentialMessage(const Json& body) {
  const std::uint64_t generation = homePageGeneration_;
  std::weak_ptr<int> alive = lifetime_;
  rememberedLogin_->handleMessage(body, [this, alive, generation](Json reply) {
    if (alive.expired()) return;
    if (homePageGeneration_ != generation) return;  // the page that asked was left or reloaded
    if (!trustedHomeURL(view_->currentURL(), serviceHost_)) return;
    if (auto script = pageCall("window.talvoCredentialResult?.(", reply)) view_->evaluate(*script, {});
  });
}

void TALVOCloud::applyWorkspace(bool value) {
  if (value == inWorkspace_) return;
  inWorkspace_ = value;
  window_->setBackdropHidden(value);
  window_->setOpaque(value);
  window_->setBackgroundColor(value ? kWorkspaceColor : platform::kClearColor);
  view_->setBackground(value, value ? window_->backgroundColor() : platform::kClearColor);
  if (value) {
    if (window_->isFullScreen()) return;
    window_->setFullSizeContent(true);
    window_->setMinSize(kWorkspaceMinSize);
    // With no monitor at all there is no area to fill; the frame is kept.
    if (std::optional<Rect> visible = window_->visibleFrame(); visible && !visible->empty()) {
      window_->setFrame(*visible, true);
    }
    return;
  }
  if (window_->isFullScreen()) {
    restoreHomeAfterFullscreen_ = true;
    window_->toggleFullScreen();
  } else {
    applyHomeWindowFrame();
  }
}

// ---- Feature entry points -------------------------------------------------

void TALVOCloud::handleFileMessage(Json body) {
  std::optional<std::string> requestId = TALVOFileReceiver::fileRequestId(body);
  if (!requestId) return;
  fileQueue_->async([receiver = fileReceiver_.get(), body = std::move(body), requestId = std::move(*requestId)] {
    receiver->handleFileMessage(body, requestId);
  });
}

void TALVOCloud::discardFile() {
  if (fileReceiver_) fileReceiver_->discardFile();
}

void TALVOCloud::applyLabEnabled(bool enabled) {
  // The lab window arrives with the lab's own work; until then only the
  // verified owner could switch it on, and switching off is always safe.
  if (enabled && !labOwnerAuthorized_) return;
  if (labEnabled_ == enabled) return;
  labEnabled_ = enabled;
  ++labGeneration_;
}

void TALVOCloud::cancelLabAccountAccess() {}

void TALVOCloud::verifyLabAccount(const Json&) {}

void TALVOCloud::handleLabCommand(const RelayedMessage&) {}

}  // namespace talvo
