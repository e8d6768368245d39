// TALVOCloud: the application's one controller, and nothing but wiring.
//
// At launch it creates the queues and the features (file reception, the
// remembered login, the home page in the main view, the window presentation),
// registers the whole page message routing table, installs the menu and loads
// the home page. It is the application's delegate and hears the turns of the
// home page's life, which it fans out to the features. The rules live in the
// features, not here.
//
// Threads: everything here runs on the main thread, but for the file
// replies being collected. The file receiver lives on its own queue
// ("com.talvo.file-transfer"), which gets the file messages of a main-loop
// turn as one task and posts that task's replies back together; the
// remembered login's keyring work runs on its queue. Results come back by
// MainThread::post, checked against the lifetime token (and, for credential
// replies, the page's ticket) before use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/home_page.h"
#include "base/weak_guard.h"
#include "bridge/router.h"
#include "lab/performance_lab.h"
#include "labaccess/lab_owner_verification.h"
#include "platform/platform.h"
#include "platform/queue_bound.h"

namespace talvo {

class TALVOFileReceiver;
class TALVORememberedLogin;
class WindowPresentation;

class TALVOCloud final : public platform::AppDelegate,
                         public HomePage::Delegate,
                         public PerformanceLab::Delegate,
                         public LabOwnerVerification::Delegate {
 public:
  explicit TALVOCloud(platform::Platform& platform);
  ~TALVOCloud() override;
  TALVOCloud(const TALVOCloud&) = delete;
  TALVOCloud& operator=(const TALVOCloud&) = delete;

  // The launch sequence: the main view and its first load, then the queues and
  // features, the window and the menu.
  void applicationDidFinishLaunching();
  void load();

  // AppDelegate
  void reopen() override;
  void command(const std::string& id) override;
  void willTerminate() override;

  // HomePage::Delegate
  void homePageWillChange() override;
  void homePageDidFinishLoading() override;
  platform::Window& homePageWindow() override;
  void homePageMessagesEnd() override;

  // PerformanceLab::Delegate; labOwnerAuthorized is also read by tests.
  bool labOwnerAuthorized() const override { return labAccess_ && labAccess_->ownerAuthorized(); }
  bool labMainTrusted() const override { return homePage_->trusted(); }
  void evaluateInMainView(const std::string& script, platform::WebView::EvaluateResult done) override;
  void evaluateTextInMainView(const std::string& script, platform::WebView::EvaluateText done) override;
  bool allowLabNavigation(const platform::NavigationAction& action, const std::string& startFile) override;

  // LabOwnerVerification::Delegate
  Generation::Ticket labAccessPageTicket() const override { return homePage_->generation().ticket(); }
  bool labAccessPageCurrent(Generation::Ticket ticket) const override { return homePage_->stillCurrent(ticket); }
  void labAccessEvaluate(const std::string& script) override { homePage_->view().evaluate(script, {}); }
  void labAccessApplyLabEnabled(bool enabled) override { applyLabEnabled(enabled); }

  // The features and the lab state; for tests.
  HomePage& homePage() { return *homePage_; }
  WindowPresentation& presentation() { return *presentation_; }
  PerformanceLab& lab() { return *lab_; }
  bool developmentFlag() const { return developmentFlag_; }
  std::uint64_t labAccountGeneration() const { return labAccess_ ? labAccess_->labAccountGeneration() : 0; }
  bool labEnabled() const { return lab_ && lab_->enabled(); }
  bool labAutoStartRequested() const { return labAccess_ && labAccess_->autoStartRequested(); }

  // Overrides the compiled-in service host before launch; for tests.
  void setServiceHost(std::string host) { serviceHost_ = std::move(host); }

 private:
  void registerRoutes();
  void deliverCredentialMessage(const Json& body);
  // A message comes parsed, or as the text of a piece the queue parses.
  struct FileMessage {
    std::shared_ptr<const Json> body;
    platform::SharedText text;
  };
  void handleFileMessage(FileMessage message);
  static void receiveFileMessage(TALVOFileReceiver& receiver, const FileMessage& message);
  // Runs work on the file queue after the file messages still waiting there.
  void postFileWork(std::function<void(TALVOFileReceiver&)> work);
  void applyLabEnabled(bool enabled);
  void cancelLabAccountAccess();
  void verifyLabAccount(const Json& body);

  platform::Platform& platform_;
  std::string serviceHost_;
  WeakGuard guard_;
  bool developmentFlag_ = false;


  Router router_;
  // The login's keyring item; its queue (in the remembered login) goes first.
  std::unique_ptr<platform::SecretStore> loginStore_;
  std::unique_ptr<TALVORememberedLogin> rememberedLogin_;
  // File messages of this delivery not yet handed to the file queue (main
  // thread), and the replies the queue's current task has made (file queue).
  std::vector<FileMessage> fileMessages_;
  std::shared_ptr<std::vector<Json>> fileReplies_;
  std::unique_ptr<platform::QueueBound<TALVOFileReceiver>> fileReceiver_;
  // The window shows the home page's view: the window goes first. The lab
  // evaluates in the main view: it goes before the home page. The owner check
  // switches the lab: it goes before the lab.
  std::unique_ptr<HomePage> homePage_;
  std::unique_ptr<WindowPresentation> presentation_;
  std::unique_ptr<PerformanceLab> lab_;
  // labOwnerAuthorized, labAccountGeneration, labAutoStartRequested and the
  // account request.
  std::unique_ptr<LabOwnerVerification> labAccess_;
};

}  // namespace talvo
