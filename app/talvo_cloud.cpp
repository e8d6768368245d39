#include "app/talvo_cloud.h"

#include "app/app_menu.h"
#include "app/launch_options.h"
#include "app/navigation_rules.h"
#include "app/shell_texts.h"
#include "app/start_scripts.h"
#include "app/window_presentation.h"
#include "base/json_value.h"
#include "base/local_files.h"
#include "base/url.h"
#include "bridge/gate.h"
#include "bridge/message.h"
#include "bridge/trusted_home.h"
#include "build_settings.h"
#include "files/file_receiver.h"
#include "login/remembered_login.h"
#include "protocol/file_transfer.h"
#include "protocol/home.h"
#include "protocol/lab.h"
#include "protocol/lab_owner.h"
#include "protocol/login.h"

namespace talvo {

TALVOCloud::TALVOCloud(platform::Platform& platform)
    : platform_(platform), serviceHost_(settings::kServiceHost), fileReplies_(std::make_shared<std::vector<Json>>()) {}

TALVOCloud::~TALVOCloud() = default;

void TALVOCloud::applicationDidFinishLaunching() {
  // The home page's load is asked for first, with only what it needs before
  // it: WebKit starts its web and network processes, which take far longer
  // than everything after, while the rest is built. Page messages and load
  // events come through the main loop, so they find everything made.
  registerRoutes();
  StartScripts scripts = readStartScripts(platform_.resourceDir());
  const platform::WebViewConfig config = mainViewConfig(scripts);
  homePage_ = std::make_unique<HomePage>(platform_, platform_, platform_.mainThread(), config,
                                         std::move(scripts.nativeUISource), serviceHost_, router_, *this);
  load();

  platform::MainThread& main = platform_.mainThread();
  // The receiver's sinks run on the file queue. Replies are collected there
  // and posted to the main thread when the task that made them ends.
  fileReceiver_ = std::make_unique<platform::QueueBound<TALVOFileReceiver>>(
      platform_.makeSerialQueue("com.talvo.file-transfer"),
      std::make_unique<TALVOFileReceiver>(
          platform_.desktopDir(), platform_.homeDir(),
          [replies = fileReplies_](Json reply) { replies->push_back(std::move(reply)); },
          [this, alive = guard_.token(), &main](std::string folder) {
            main.post([this, alive, folder = std::move(folder)] {
              if (!alive.alive()) return;
              if (std::optional<std::string> url = fileURL(folder)) platform_.openURL(*url);
            });
          },
          platform_.fileSystem()));
  // First on the file queue, so before any page message: what an abnormal
  // end left behind goes without delaying the start.
  postFileWork([](TALVOFileReceiver& receiver) { receiver.removeLeftoverPartFiles(); });
  loginStore_ =
      platform_.secretStore({rememberedLoginService(settings::kApplicationId), TALVORememberedLogin::kAccount});
  rememberedLogin_ = std::make_unique<TALVORememberedLogin>(
      *loginStore_, platform_.defaults(), main, platform_.makeSerialQueue(TALVORememberedLogin::kQueueLabel));

  developmentFlag_ = talvo::developmentFlag(platform_.arguments(), platform_.environment("TALVO_DEV_MODE"));
  // A development run switches the lab on at the owner's first verification.
  labAccess_ = std::make_unique<LabOwnerVerification>(platform_, main, serviceHost_, developmentFlag_, *this);

  presentation_ = std::make_unique<WindowPresentation>(platform_, homePage_->view());
  presentation_->showAtHome();
  std::optional<std::string> codePython;
  if (*settings::kLabCodePython) codePython = settings::kLabCodePython;
  const PerformanceLab::Roles labRoles{platform_.mainThread(),   platform_, platform_,
                                       platform_.processProbe(), platform_, platform_,
                                       platform_.processRunner()};
  lab_ = std::make_unique<PerformanceLab>(labRoles, *this, platform_.resourceDir(), platform_.dataFolder(), codePython);
  platform_.setAppDelegate(*this);
  platform_.installMenu(appMenu());
}

// The page message routing table: every type the main view's page may post,
// the further condition on its origin, and the feature that serves it.
void TALVOCloud::registerRoutes() {
  using Origin = Router::Origin;
  namespace files = protocol::file_transfer;
  namespace home = protocol::home;
  namespace login = protocol::login;
  router_.add(login::kMessageTypes, Origin::DefaultPort,
              [this](RelayedMessage& m) { deliverCredentialMessage(*m.body); });
  router_.add({home::kSizeType}, Origin::Any, [](RelayedMessage&) {});
  router_.add({home::kLayoutType}, Origin::DefaultPort,
              [this](RelayedMessage& m) { presentation_->acceptHomeLayout(*m.body); });
  router_.add({home::kAccessType}, Origin::Any, [this](RelayedMessage& m) { presentation_->setHomeAccess(*m.body); });
  router_.add({protocol::lab_owner::kAccountType}, Origin::DefaultPort,
              [this](RelayedMessage& m) { verifyLabAccount(*m.body); });
  router_.add({protocol::lab::kToggleType}, Origin::Any, [this](RelayedMessage& m) {
    const std::optional<UrlParts> frameURL = parseUrl(m.frame.url);
    const Json* enabled = member(*m.body, "enabled");
    if (!frameURL || !isHomePath(frameURL->path) || !enabled || !enabled->is_boolean()) return;
    if (!enabled->get<bool>() || labOwnerAuthorized()) applyLabEnabled(enabled->get<bool>());
  });
  router_.add(files::kMessageTypes, Origin::Any, [this](RelayedMessage& m) {
    handleFileMessage({std::move(m.body), {}});
  });
  router_.addText(files::kChunkType, [this](platform::SharedText text) {
    handleFileMessage({nullptr, std::move(text)});
  });
  router_.add({home::kWorkspaceType}, Origin::Any,
              [this](RelayedMessage& m) { presentation_->applyWorkspace(readBool(member(*m.body, "value"))); });
  router_.add({home::kFullScreenType}, Origin::Any,
              [this](RelayedMessage& m) { presentation_->applyFullScreen(readBool(member(*m.body, "value"))); });
}

void TALVOCloud::load() { homePage_->load(); }

void TALVOCloud::reopen() {
  // The lab window first, so that the main window ends in front with the focus.
  lab_->showWithApplication();
  presentation_->reopen();
}

void TALVOCloud::command(const std::string& id) {
  if (id == kCommandAbout) {
    platform_.showAbout(kWindowTitle, &presentation_->window());
  } else if (id == kCommandReload) {
    load();
  } else if (id == kCommandHide) {
    // Hiding hides the application: every window of it.
    presentation_->hide();
    lab_->hideWithApplication();
  } else if (id == kCommandQuit) {
    platform_.quit();
  }
}

void TALVOCloud::willTerminate() {
  cancelLabAccountAccess();
  if (lab_) lab_->willTerminate();
  if (fileReceiver_) {
    // The file messages of this turn are handled before the transfer is dropped.
    postFileWork([](TALVOFileReceiver&) {});
    fileReceiver_->sync([](TALVOFileReceiver& receiver) { receiver.discardFile(); });
  }
}

void TALVOCloud::homePageWillChange() {
  labAccess_->withdraw();
  applyLabEnabled(false);
  postFileWork([](TALVOFileReceiver& receiver) { receiver.discardFile(); });
}

void TALVOCloud::homePageDidFinishLoading() {
  if (homePage_->trusted())
    homePage_->view().evaluate(labEnabled() ? protocol::lab::kEnableTrue : protocol::lab::kEnableFalse, {});
}

platform::Window& TALVOCloud::homePageWindow() { return presentation_->window(); }

void TALVOCloud::deliverCredentialMessage(const Json& body) {
  const Generation::Ticket ticket = homePage_->generation().ticket();
  rememberedLogin_->handleMessage(body, [this, alive = guard_.token(), ticket](Json reply) {
    // Only the page that asked, still on the trusted home page, is answered.
    if (alive.alive() && homePage_->stillCurrent(ticket)) homePage_->call(kCredentialResultCall, reply);
  });
}

void TALVOCloud::handleFileMessage(FileMessage message) { fileMessages_.push_back(std::move(message)); }

void TALVOCloud::homePageMessagesEnd() {
  // The file messages of one delivery (the page's posts of one batch) go to
  // the queue as one task, whose replies come back in one post and go to the
  // page in one evaluation: the main thread wakes twice per batch rather
  // than per piece.
  if (!fileMessages_.empty()) postFileWork([](TALVOFileReceiver&) {});
}

void TALVOCloud::postFileWork(std::function<void(TALVOFileReceiver&)> work) {
  // Messages waiting for the end of the turn go first, in their order.
  fileReceiver_->post([this, alive = guard_.token(), &main = platform_.mainThread(), replies = fileReplies_,
                       messages = std::exchange(fileMessages_, {}),
                       work = std::move(work)](TALVOFileReceiver& receiver) {
    for (const FileMessage& message : messages) receiveFileMessage(receiver, message);
    work(receiver);
    if (replies->empty()) return;
    main.post([this, alive, batch = std::exchange(*replies, {})] {
      if (!alive.alive()) return;
      // File replies reach whatever page the main view shows.
      homePage_->callAll(kFileResultCall, batch);
    });
  });
}

void TALVOCloud::receiveFileMessage(TALVOFileReceiver& receiver, const FileMessage& message) {
  std::optional<Json> parsed;
  if (!message.body) {
    // A piece's text passed the gate unparsed; it is read here as the main
    // thread would have read it, and dropped as it would have been.
    parsed = parseJson(message.text.view());
    if (!parsed || !pageBodyPassesGate(*parsed)) return;
  }
  const Json& body = message.body ? *message.body : *parsed;
  if (std::optional<std::string> requestId = TALVOFileReceiver::fileRequestId(body)) {
    receiver.handleFileMessage(body, *requestId);
  }
}

void TALVOCloud::applyLabEnabled(bool enabled) { lab_->applyLabEnabled(enabled); }

void TALVOCloud::evaluateInMainView(const std::string& script, platform::WebView::EvaluateResult done) {
  homePage_->view().evaluateForResult(script, std::move(done));
}

void TALVOCloud::evaluateTextInMainView(const std::string& script, platform::WebView::EvaluateText done) {
  homePage_->view().evaluateForText(script, std::move(done));
}

bool TALVOCloud::allowLabNavigation(const platform::NavigationAction& action, const std::string& startFile) {
  return decideNavigation(ViewRole::Lab, action, serviceHost_, startFile).allow;
}

void TALVOCloud::cancelLabAccountAccess() {
  if (labAccess_) labAccess_->cancel();
}

void TALVOCloud::verifyLabAccount(const Json& body) { labAccess_->verifyLabAccount(body); }

}  // namespace talvo
