// The controller driven through the fake backend: launch, navigation
// delegate, gate, routing and the presentation switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell_texts.h"
#include "app/talvo_cloud.h"
#include "app/window_presentation.h"
#include "base/json_value.h"
#include "bridge/message.h"
#include "build_settings.h"
#include "platform/fake/fake_platform.h"

namespace talvo {
namespace {

using fake::FakePlatform;
using fake::FakeWebView;

// Drives one TALVOCloud over a FakePlatform: page messages and navigation events go in through the
// view delegate, window and application events through theirs, and the results are read back from
// what the fake recorded (evaluations, loads, window calls, opened URLs). Much of the work is
// deferred, so a test posts, calls settle(), and then looks; checking before settle() shows what
// is still waiting. The message gate looks at both the view's URL and the facts of the sending
// frame, which is why the home address below feeds launch() and homeFrame() alike. Tests that
// count evaluations or window calls clear the earlier ones first.
constexpr const char* kHome = "https://localhost/trial/1.1.1/preview";

// In order: the main-frame flag, the document URL, then the origin's scheme, host and port. Port 0
// passes the gate just as 443 does, while 8443 is turned away, so tests vary one field of this
// value at a time.
FrameFacts homeFrame() { return {true, kHome, "https", "localhost", 0}; }

// Gives each test its own temporary tree for resources, home and desktop, so files written by one
// test cannot show up in another. The controller is not made in SetUp: a test can still change the
// environment of p before it calls launch().
class Controller : public ::testing::Test {
 protected:
  // The set of files written here decides the script text that the launch test expects, including
  // which names are absent. The directories come first because an output stream does not create
  // missing parents. mkdtemp fills in the X characters in place, so the pattern has to be a
  // writable array and not a pointer to a literal.
  void SetUp() override {
    char pattern[] = "/tmp/talvo-core-XXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root / "resources/performance_lab_web");
    std::filesystem::create_directories(root / "home/Desktop");
    write("native-ui-bootstrap.js", "boot()");
    write("remember-login.js", "");  // empty: contributes nothing
    write("session-presentation.js", "present()");
    write("lab-owner-access.js", "owner()");
    write("home-window-size.js", "size()");
    write("performance_lab_web/model.js", "model()");
    write("performance_lab_web/index.html", "<html></html>");
    // The paths have to be in place before launch() constructs the controller. The desktop is a
    // setting of its own, and received files are looked for under it rather than under home.
    p.resources = (root / "resources").string();
    p.home = (root / "home").string();
    p.desktop = (root / "home/Desktop").string();
  }
  // The controller goes first, while its folders and the platform it was built on still exist;
  // only then is the tree removed.
  void TearDown() override {
    cloud.reset();
    std::filesystem::remove_all(root);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when this returns.
  void write(const std::string& name, const std::string& text) { std::ofstream(root / "resources" / name) << text; }

  // The view's URL is set by hand after the launch, because the gate refuses messages while the
  // view is not on the home page. No load event is sent, and messages pass without one until a
  // test calls loadStarted.
  void launch() {
    cloud = std::make_unique<TALVOCloud>(p);
    cloud->applicationDidFinishLaunching();
    p.view->url = kHome;
  }
  // The backend's end of a delivery of page messages, then everything that
  // is due.
  void settle() {
    // The end of the delivery has to come first: file messages are held until then, and p.settle()
    // alone leaves them waiting. With the two calls swapped, their work would still be outstanding
    // on return.
    p.viewDelegate->pageMessagesEnd(*p.view);
    p.settle();
  }
  // A null view stands for the main one. The body is serialised from a Json value, so it is always
  // well formed with unique keys; broken text or a repeated key has to go through postText.
  void post(const Json& body, FrameFacts frame = homeFrame(), platform::WebView* from = nullptr,
            const std::string& handler = "talvoMac") {
    p.viewDelegate->pageMessage(from ? *from : *p.view, handler, frame, platform::SharedText::of(body.dump()));
  }
  // Text as the page's handler posted it, from the home page's main frame.
  void postText(const std::string& text) {
    p.viewDelegate->pageMessage(*p.view, "talvoMac", homeFrame(), platform::SharedText::of(text));
  }
  // homeAccess is the plainest observable effect of a message that passed the gate.
  bool passes(FrameFacts frame, platform::WebView* from = nullptr) {
    // Posts whichever tab is not current, so an accepted message is sure to change the state: from
    // "code" it posts "account", and the next accepted call posts "code" again. The change is left
    // in place, so a call that returns true also flips the starting point for whatever follows.
    const std::string before = cloud->presentation().homeAccess();
    post({{"type", "homeAccess"}, {"tab", before == "code" ? "account" : "code"}}, frame, from);
    return cloud->presentation().homeAccess() != before;
  }

  // The (requestId, ok) of each reply in one evaluation of batched replies.
  static std::vector<std::pair<std::string, bool>> batchedFileReplies(std::string_view script) {
    const std::string prefix = "try{window.talvoFileResult?.(";
    const std::string suffix = ")}catch(e){}";
    std::vector<std::pair<std::string, bool>> replies;
    while (!script.empty()) {
      // Each pass takes one statement off the front. For example,
      // try{window.talvoFileResult?.({"ok":true,"requestId":"a"})}catch(e){} gives the pair ("a",
      // true). The text between prefix and suffix has to be a complete JSON object.
      const std::size_t end = script.find(suffix);
      // substr clamps to the length that is left, so a script shorter than the prefix fails the
      // comparison instead of throwing. ADD_FAILURE records the problem without stopping the test,
      // and the break then returns the pairs read so far.
      if (script.substr(0, prefix.size()) != prefix || end == std::string_view::npos) {
        ADD_FAILURE() << "not a batch of reply calls: " << script;
        break;
      }
      const std::optional<Json> reply = parseJson(script.substr(prefix.size(), end - prefix.size()));
      if (!reply || !reply->is_object()) {
        ADD_FAILURE() << "not a reply: " << script;
        break;
      }
      // A field that is absent reads as "" or false, so an incomplete reply appears in the
      // caller's comparison instead of being skipped.
      replies.emplace_back(reply->value("requestId", ""), reply->value("ok", false));
      // Moves the view forward without copying, so the caller's script has to outlive the call.
      // The loop ends when nothing is left, which means stray text after the last statement is
      // reported as a failure.
      script.remove_prefix(end + suffix.size());
    }
    return replies;
  }

  std::filesystem::path root;
  // Declared before the controller that is built on it; members are destroyed in reverse order, so
  // the platform outlives the controller.
  FakePlatform p;
  std::unique_ptr<TALVOCloud> cloud;
};

TEST_F(Controller, LaunchBuildsScriptsWindowMenuAndLoadsHome) {
  launch();
  const auto& scripts = p.viewConfig.scripts;
  // A fatal check, because the lines below index the scripts by position. The first two run at
  // document start, so their flags are set before the later two run.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0].source,
            "window.talvoNativeFiles=true;window.talvoFileBridgeVersion=2;window.talvoAppVersion='1.1';"
            "window.talvoReleaseLabel='TALVO OFICIAL 1.1';window.talvoPerformanceLabRequiresOwner=true;");
  EXPECT_TRUE(scripts[0].atDocumentStart);
  EXPECT_EQ(scripts[1].source,
            "window.talvoPerformanceLabAvailable=true;window.talvoPerformanceLabInitialEnabled=false;");
  EXPECT_TRUE(scripts[1].atDocumentStart);
  // home-layout.js is missing and remember-login.js empty: no placeholder for either.
  EXPECT_EQ(scripts[2].source, "\nboot()\n;\npresent()\n;\nowner()\n;\nsize()\n;");
  EXPECT_FALSE(scripts[2].atDocumentStart);
  // The same text is evaluated again when a home load finishes, so the injected script and the one
  // evaluated then have to stay identical.
  EXPECT_EQ(scripts[2].source, cloud->homePage().nativeUISource());
  EXPECT_EQ(scripts[3].source, "\nmodel()\n;");
  EXPECT_FALSE(scripts[3].atDocumentStart);
  EXPECT_EQ(p.viewConfig.messageHandlers, std::vector<std::string>{"talvoMac"});
  EXPECT_TRUE(p.viewConfig.persistentData);
  EXPECT_FALSE(p.viewConfig.mediaNeedsGesture);

  EXPECT_EQ(p.window->config.title, "TALVO Control");
  EXPECT_EQ(p.window->config.frameSize, (Size{385, 506}));
  EXPECT_EQ(p.window->config.minSize, (Size{385, 506}));
  EXPECT_FALSE(p.window->opaque());
  EXPECT_EQ(p.window->backgroundColor(), kClearColor);
  EXPECT_FALSE(p.view->drawsBackground);
  // Placed at the home frame of an 800 x 575 work area at (0, 25) before it is shown.
  EXPECT_EQ(p.window->frame(), (Rect{207, 59, 385, 506}));
  // Both searches give the first match, so this compares the first placement with the first
  // showing. A missing "setFrame" fails because its iterator is the end; a missing "present" would
  // slip through here and is caught by the count below.
  auto placed = std::find(p.window->calls.begin(), p.window->calls.end(), "setFrame");
  auto shown = std::find(p.window->calls.begin(), p.window->calls.end(), "present");
  EXPECT_LT(placed, shown);
  EXPECT_EQ(p.window->presentCount, 1);

  ASSERT_EQ(p.menus.size(), 1u);
  const auto& menu = p.menus[0];
  // Five entries count the separator, which has an empty command. The fatal check protects the
  // indexing that follows.
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].command, "about");
  EXPECT_EQ(menu[0].title, "Acerca de TALVO Control");
  EXPECT_EQ(menu[0].accelerator, "");
  EXPECT_EQ(menu[1].title, "Volver a conectar");
  EXPECT_EQ(menu[1].accelerator, "<Primary>r");
  EXPECT_EQ(menu[2].command, "") << "a separator";
  EXPECT_EQ(menu[3].title, "Ocultar TALVO Control");
  EXPECT_EQ(menu[3].accelerator, "<Primary>h");
  EXPECT_EQ(menu[4].title, "Salir de TALVO Control");
  EXPECT_EQ(menu[4].accelerator, "<Primary>q");

  ASSERT_EQ(p.view->loads.size(), 1u);
  EXPECT_EQ(p.view->loads[0], (std::pair<std::string, int>{kHome, 15}));
  // The three queues exist as soon as launch returns, before any message has asked for work on
  // them.
  EXPECT_NE(p.queue("com.talvo.file-transfer"), nullptr);
  EXPECT_NE(p.queue("com.talvo.performance-reports"), nullptr);
  EXPECT_NE(p.queue("com.talvo.remembered-login"), nullptr);
  EXPECT_EQ(cloud->presentation().homeAccess(), "code");
  EXPECT_FALSE(cloud->presentation().inWorkspace());

  // The command arrives through the application delegate, as a menu choice would, and adds a
  // second load to the one made at launch.
  p.appDelegate->command("reload");
  EXPECT_EQ(p.view->loads.size(), 2u) << "Volver a conectar loads the home page again";
}

// WebKit starts its web and network processes when the first load is asked
// for; everything the load does not need is made while they start.
TEST_F(Controller, LaunchAsksForTheHomePageRightAfterMakingItsView) {
  launch();
  const std::vector<std::string>& made = p.sequence;
  // Guards the begin() + 2 below, which would run past the end of a shorter list.
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(made.begin(), made.begin() + 2)), (std::vector<std::string>{"webView", "load"}));
  // These need only be present. The first two places are already fixed as the view and its load,
  // so anything found here was made after the load was asked for, and their order among themselves
  // is left free.
  for (const char* later : {"window", "menu", "secretStore", "queue:com.talvo.file-transfer",
                            "queue:com.talvo.performance-reports", "queue:com.talvo.remembered-login"}) {
    EXPECT_NE(std::find(made.begin(), made.end(), later), made.end()) << later;
  }
}

// The match is exact in both forms: "1" turns the request on, while "true", "01" and " 1" do not,
// and the argument takes no value. The flag is merely a request; the lab stays off in each row
// because no owner has been verified.
TEST_F(Controller, DevelopmentFlagTable) {
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool on;
  } rows[] = {
      {{"talvo-control", "--development"}, {}, true},
      {{"talvo-control"}, {{"TALVO_DEV_MODE", "1"}}, true},
      {{"talvo-control"}, {{"TALVO_DEV_MODE", "true"}}, false},
      {{"talvo-control"}, {{"TALVO_DEV_MODE", "01"}}, false},
      {{"talvo-control"}, {{"TALVO_DEV_MODE", " 1"}}, false},
      {{"talvo-control", "--development=1"}, {}, false},
  };
  for (const Row& row : rows) {
    // A fresh platform and controller for each row, since the flag is read at launch. Only the
    // resources are borrowed from the fixture. The platform is declared first so that it outlives
    // the controller.
    FakePlatform q;
    q.resources = p.resources;
    q.args = row.args;
    q.env = row.env;
    TALVOCloud c(q);
    c.applicationDidFinishLaunching();
    EXPECT_EQ(c.labAutoStartRequested(), row.on) << row.args.back();
    EXPECT_FALSE(c.labEnabled());
  }
}

TEST_F(Controller, NavigationStartMovesGenerationsAndQueuesDiscard) {
  launch();
  // Runs whatever the launch left behind, so that work found on the file queue further down comes
  // from the navigation start.
  settle();
  auto* fileQueue = p.queue("com.talvo.file-transfer");
  p.viewDelegate->loadStarted(*p.view);
  EXPECT_EQ(cloud->homePage().generation().value(), 1u);
  EXPECT_EQ(cloud->labAccountGeneration(), 1u);
  EXPECT_FALSE(cloud->labOwnerAuthorized());
  EXPECT_FALSE(cloud->labEnabled());
  EXPECT_TRUE(fileQueue->drain()) << "the discard of an unfinished transfer is queued";

  // A view the controller did not make: the delegate has to tell views apart by the object passed
  // in, not by the kind of event.
  FakeWebView lab;
  p.viewDelegate->loadStarted(lab);
  EXPECT_EQ(cloud->homePage().generation().value(), 1u) << "the lab view's navigations are not counted";
}

// The owner check wired through the controller: the answer reaches the page
// and authorises the lab switch, and a navigation silences a request in flight.
TEST_F(Controller, OwnerCheckAuthorisesTheLabAndANavigationSilencesIt) {
  // Has to be set before launch(), which is when the request for an automatic start is read.
  p.env["TALVO_DEV_MODE"] = "1";
  launch();
  ASSERT_TRUE(cloud->labAutoStartRequested());
  // Built from the build setting, so the test follows whichever address the build names. The
  // answer also carries the verified flag.
  const std::string owner = std::string(R"({"email":")") + settings::kLabOwnerEmail + R"(","email_verified":true})";
  // Filters by prefix at the moment it is called, because other scripts, such as the lab's
  // switch-off at a navigation start, are evaluated on the same view.
  auto answers = [&] {
    std::vector<std::string> found;
    for (const std::string& script : p.view->evaluations) {
      if (script.rfind("window.TalvoLabOwnerAccess?.result?.(", 0) == 0) found.push_back(script);
    }
    return found;
  };

  post({{"type", "performanceLabAccount"}, {"requestId", "a"}, {"token", "abc"}});
  ASSERT_EQ(p.https.exchanges.size(), 1u);
  EXPECT_EQ(p.https.exchanges[0]->request.url, "https://localhost/v1/account");
  // The request is cancelled at the start of the load, not at its commit, and settling afterwards
  // brings no answer for "a" to the page.
  p.viewDelegate->loadStarted(*p.view);
  EXPECT_EQ(p.https.live(), 0u) << "the navigation cancels the request";
  settle();
  EXPECT_TRUE(answers().empty());

  // Both steps are needed before the second request: messages are refused between loadStarted and
  // loadCommitted, and the view has to be on the home page.
  p.view->url = kHome;
  p.viewDelegate->loadCommitted(*p.view);
  post({{"type", "performanceLabAccount"}, {"requestId", "b"}, {"token", "abc"}});
  ASSERT_TRUE(p.https.replyLast(200, owner));
  settle();
  EXPECT_EQ(answers(), std::vector<std::string>{
                           R"(window.TalvoLabOwnerAccess?.result?.({"allowed":true,"requestId":"b"}))"});
  EXPECT_TRUE(cloud->labOwnerAuthorized());
  EXPECT_TRUE(cloud->labEnabled()) << "a development run switches the lab on at the first yes";
  // The automatic start is used up by the first yes, so the development flag does not keep asking
  // for the lab.
  EXPECT_FALSE(cloud->labAutoStartRequested());
}

TEST_F(Controller, FinishedHomeLoadInitialisesNativeUIThenTellsLabState) {
  launch();
  p.viewDelegate->loadFinished(*p.view);
  // The order matters as well as the count: the native interface is initialised first, and the lab
  // state is told after it.
  ASSERT_EQ(p.view->evaluations.size(), 2u);
  EXPECT_EQ(p.view->evaluations[0], cloud->homePage().nativeUISource() + "\n;window.talvoInitializeNativeUI?.();");
  EXPECT_EQ(p.view->evaluations[1], "window.TalvoLabBridge?.enable?.(false)");

  // Makes the evaluations fail with code 7, which appears in brackets in the log. Exactly one line
  // is expected although a finished load evaluates two scripts, so a failure to tell the lab state
  // is not logged.
  p.view->evaluationOK = false;
  p.view->evaluationError = 7;
  p.viewDelegate->loadFinished(*p.view);
  settle();
  EXPECT_EQ(p.logs, std::vector<std::string>{"TALVO: no se pudo inicializar la interfaz nativa (7)."});

  p.view->evaluations.clear();
  p.view->url = "about:blank";
  p.viewDelegate->loadFinished(*p.view);
  EXPECT_TRUE(p.view->evaluations.empty()) << "only the trusted home page is initialised";
}

TEST_F(Controller, FailuresNewWindowsAndEndedProcesses) {
  launch();
  // The flag says whether the load was given up for another one. True keeps the screen as it is;
  // false is a real failure and shows the offline page.
  p.viewDelegate->loadFailedBeforeCommit(*p.view, true);
  EXPECT_TRUE(p.view->htmlLoads.empty()) << "a load replaced by another leaves the screen to it";
  p.viewDelegate->loadFailedBeforeCommit(*p.view, false);
  ASSERT_EQ(p.view->htmlLoads.size(), 1u);
  EXPECT_EQ(p.view->htmlLoads[0],
            "<html><meta charset='utf-8'><body style='background:#121923;color:#f4f7fa;font:16px "
            "-apple-system;text-align:center;padding:15vh 20px'><h1>TALVO</h1><p>No se pudo conectar con el "
            "servidor.</p><p>Comprueba Internet y pulsa ⌘R para reintentar.</p></body></html>");

  // A new window for the service's host is handed to the system to open, here even on port 8443,
  // which the message gate refuses. The second address is on another host and is dropped, so the
  // list holds one entry.
  p.viewDelegate->newWindowRequested(*p.view, {"https://localhost:8443/otra", false});
  p.viewDelegate->newWindowRequested(*p.view, {"https://example.invalid/", false});
  EXPECT_EQ(p.openedURLs, std::vector<std::string>{"https://localhost:8443/otra"}) << "port not checked here";

  EXPECT_FALSE(p.viewDelegate->allowResponse(*p.view, false)) << "sub-frame documents never load";
  EXPECT_TRUE(p.viewDelegate->allowResponse(*p.view, true));
  // A clicked link to another page of the service is refused inside the view and opened outside
  // it, so the main window stays on the home page.
  EXPECT_FALSE(p.viewDelegate->allowNavigation(*p.view, {"https://localhost/ayuda", true, platform::NavigationType::LinkActivated}));
  EXPECT_EQ(p.openedURLs.back(), "https://localhost/ayuda");

  // Two loads in all: the one from launch and the one that replaces the ended process. None of the
  // steps above adds a load.
  p.viewDelegate->webProcessTerminated(*p.view);
  EXPECT_EQ(p.view->loads.size(), 2u);
}

TEST_F(Controller, GateChecksEachFact) {
  launch();
  // Given the home address on purpose, so that only its identity as another view can make the gate
  // refuse it.
  FakeWebView other;
  other.url = kHome;
  struct Row {
    FrameFacts frame;
    platform::WebView* view;
    bool passes;
    const char* why;
  } rows[] = {
      {homeFrame(), nullptr, true, "main frame of the home page"},
      {{true, std::string(kHome) + "/x", "https", "localhost", 0}, nullptr, false, "untrusted frame URL"},
      {{true, std::string(kHome) + "?x#y", "https", "localhost", 443}, nullptr, true, "query, port 443"},
      {{false, kHome, "https", "localhost", 0}, nullptr, false, "an iframe of the home page"},
      {{true, kHome, "http", "localhost", 0}, nullptr, false, "origin not https"},
      {{true, kHome, "https", "LOCALHOST", 0}, nullptr, false, "origin host differs in case"},
      {{true, kHome, "", "", 0}, nullptr, false, "opaque origin"},
      {{true, "about:blank", "https", "localhost", 0}, nullptr, false, "the empty page"},
      {homeFrame(), &other, false, "another view"},
  };
  // Runs on a single controller without a reset. That works because passes() compares with the
  // state just before its own message, whichever tab that is.
  for (const Row& row : rows) EXPECT_EQ(passes(row.frame, row.view), row.passes) << row.why;

  p.view->url = "about:blank";  // the offline page is loaded with no base URL
  EXPECT_FALSE(passes(homeFrame())) << "the view is not on the home page";
  p.view->url = kHome;

  // This has to be "code" for the checks below to notice anything, since the refused messages ask
  // for "account". Two rows of the table pass, the first and the one with port 443, so the tab
  // went code, account, code. An odd number of passing rows would leave "account" here and make an
  // accepted message invisible.
  const std::string before = cloud->presentation().homeAccess();
  // Each of these breaks one requirement: a body that is not an object, a type that is not a
  // string, text that is not JSON, and a handler with another name.
  post(Json::array({"homeAccess"}));
  post({{"type", 1}, {"tab", "account"}});
  postText("not json");
  post({{"type", "homeAccess"}, {"tab", "account"}}, homeFrame(), nullptr, "talvoOther");
  EXPECT_EQ(cloud->presentation().homeAccess(), before);
  // A lone surrogate cannot be held without loss: the message is dropped.
  postText(R"({"type":"homeAccess","tab":"account","x":"\ud800"})");
  EXPECT_EQ(cloud->presentation().homeAccess(), before);
}

TEST_F(Controller, WhatTheOldDocumentPostsDuringANavigationIsNotRouted) {
  launch();
  settle();
  // From here until the commit the view's URL and the frame facts still look right, so the gate
  // has to go by the navigation itself.
  p.viewDelegate->loadStarted(*p.view);
  EXPECT_FALSE(passes(homeFrame())) << "the old document, while the new one is on its way";
  post({{"type", "fileBegin"}, {"requestId", "r"}, {"id", "t"}, {"name", "a.txt"}, {"size", 1}});
  settle();
  // An exact comparison: it also shows that launch and its settling evaluated nothing on the page.
  EXPECT_EQ(p.view->evaluations, std::vector<std::string>{"window.TalvoLabBridge?.enable?.(false)"})
      << "the lab's switch-off, and no file reply";
  EXPECT_FALSE(std::filesystem::exists(p.desktop + "/talvo archivos")) << "no transfer was begun";
  p.viewDelegate->loadCommitted(*p.view);
  EXPECT_TRUE(passes(homeFrame())) << "the new document";

  // A second navigation that ends without a commit. The stopped load has to open the gate again,
  // or the page still on screen could no longer reach the controller.
  p.viewDelegate->loadStarted(*p.view);
  p.viewDelegate->loadFailedBeforeCommit(*p.view, true);
  EXPECT_TRUE(passes(homeFrame())) << "a stopped load leaves the old document in place";
}

TEST_F(Controller, BodiesOverTheBoundAreDroppedUnparsed) {
  launch();
  auto padded = [](std::size_t length) {
    Json body = {{"type", "homeAccess"}, {"tab", "account"}, {"pad", ""}};
    // Fills the body to an exact size. With an empty pad it serialises to 46 bytes, so a length of
    // 100 adds 54 letters; x needs no escaping, so each adds one byte. The length must not be less
    // than the empty body's, or the unsigned subtraction would wrap.
    body["pad"] = std::string(length - body.dump().size(), 'x');
    return body.dump();
  };
  const std::string atBound = padded(kMaxPageMessageLength);
  ASSERT_EQ(atBound.size(), kMaxPageMessageLength);
  // The oversized body goes first, while the tab is still "code". After the accepted one the tab
  // would already be "account", and a wrongly accepted body would change nothing that can be seen.
  postText(padded(kMaxPageMessageLength + 1));
  EXPECT_EQ(cloud->presentation().homeAccess(), "code") << "one byte over the bound";
  postText(atBound);
  EXPECT_EQ(cloud->presentation().homeAccess(), "account");
  EXPECT_EQ(p.viewConfig.maxMessageLength, kMaxPageMessageLength) << "the page world drops them before they leave the page";
}

TEST_F(Controller, HomeAccessAndLabToggleReadTheirFieldsStrictly) {
  launch();
  // Drops the calls recorded during launch, so that the check at the end sees just the messages
  // posted here.
  p.window->calls.clear();
  post({{"type", "homeAccess"}, {"tab", "Code"}});
  EXPECT_EQ(cloud->presentation().homeAccess(), "code");
  post({{"type", "homeAccess"}, {"tab", "account"}});
  EXPECT_EQ(cloud->presentation().homeAccess(), "account");
  post({{"type", "homeSize"}, {"width", 1}});
  post({{"type", "performanceLabToggle"}, {"enabled", 1}});
  post({{"type", "performanceLabToggle"}, {"enabled", true}});
  EXPECT_FALSE(cloud->labEnabled()) << "the owner is not verified";
  EXPECT_TRUE(p.window->calls.empty()) << "none of these touches the window";
}

TEST_F(Controller, ANavigationStartSwitchesTheLabOff) {
  launch();
  // Read before the navigation because the period moves on even though the lab was already off; a
  // tick compares against this number, not against the on/off state.
  const std::uint64_t before = cloud->lab().generation();
  p.view->evaluations.clear();
  p.viewDelegate->loadStarted(*p.view);
  EXPECT_FALSE(cloud->labEnabled());
  EXPECT_EQ(cloud->lab().generation(), before + 1) << "a new lab period: outstanding ticks are stale";
  EXPECT_EQ(p.view->evaluations, std::vector<std::string>{"window.TalvoLabBridge?.enable?.(false)"});
  EXPECT_EQ(cloud->lab().reportFolder(), p.home + "/.local/share/TALVO-Trial-1.1.1/Control/PerformanceLab/reports");
}

TEST_F(Controller, WorkspaceStateTable) {
  launch();
  auto& w = *p.window;
  w.calls.clear();
  // Entering switches a whole group together: backdrop, opacity, colours, content size, minimum
  // size and frame. Leaving has to undo each of them, which the second half checks one by one.
  post({{"type", "workspace"}, {"value", true}});
  EXPECT_TRUE(cloud->presentation().inWorkspace());
  EXPECT_TRUE(w.backdropHidden());
  EXPECT_TRUE(w.opaque());
  EXPECT_EQ(w.backgroundColor(), (Color{0.02, 0.03, 0.04, 1.0}));
  EXPECT_TRUE(p.view->drawsBackground);
  EXPECT_EQ(p.view->underPageColor, w.backgroundColor());
  EXPECT_TRUE(w.fullSizeContent());
  EXPECT_EQ(w.minSize(), (Size{480, 440}));
  EXPECT_EQ(w.frame(), (Rect{0, 25, 800, 575})) << "fills the work area";

  // The number 1 reads as true here. If it read as false the window would leave the workspace and
  // record new calls, so an unchanged count proves both the reading and the lack of repeated work.
  const auto callsAfterEnter = w.calls.size();
  post({{"type", "workspace"}, {"value", 1}});
  EXPECT_EQ(w.calls.size(), callsAfterEnter) << "the same value twice changes nothing";

  // A well-formed report that asks for the home width. Applying it would pull the window out of
  // the full work area.
  post({{"type", "homeLayout"}, {"version", 2}, {"tab", "code"}, {"view", "code"}, {"width", 385}, {"height", 400}});
  EXPECT_EQ(w.frame(), (Rect{0, 25, 800, 575})) << "layout reports are dropped in the workspace";

  post({{"type", "workspace"}, {"value", false}});
  EXPECT_FALSE(cloud->presentation().inWorkspace());
  EXPECT_FALSE(w.backdropHidden());
  EXPECT_FALSE(w.opaque());
  EXPECT_EQ(w.backgroundColor(), kClearColor);
  EXPECT_FALSE(p.view->drawsBackground);
  EXPECT_FALSE(w.fullSizeContent());
  EXPECT_EQ(w.minSize(), (Size{385, 506}));
  EXPECT_EQ(w.frame(), (Rect{207, 59, 385, 506}));
}

TEST_F(Controller, WorkspaceThroughFullScreen) {
  launch();
  auto& w = *p.window;
  post({{"type", "fullscreen"}, {"value", true}});
  EXPECT_TRUE(w.isFullScreen());
  // A non-empty string counts as true, so this asks for the state the window is already in. Had it
  // read as false, the window would have left full screen.
  post({{"type", "fullscreen"}, {"value", "yes"}});
  EXPECT_TRUE(w.isFullScreen()) << "already in full screen: nothing";
  // Kept to show that entering the workspace in full screen leaves the geometry alone.
  const Rect frame = w.frame();
  post({{"type", "workspace"}, {"value", true}});
  EXPECT_TRUE(w.opaque());
  EXPECT_FALSE(w.fullSizeContent()) << "in full screen only the colours change";
  EXPECT_EQ(w.frame(), frame);

  // Leaving the workspace also ends full screen, but the home frame cannot be applied until that
  // has finished. The controller notes it in a flag, and the frame is set when settle() delivers
  // the end of full screen, which clears the flag.
  post({{"type", "workspace"}, {"value", false}});
  EXPECT_FALSE(w.opaque());
  EXPECT_FALSE(w.isFullScreen());
  EXPECT_TRUE(cloud->presentation().restoreHomeAfterFullscreen());
  settle();  // full screen has ended
  EXPECT_FALSE(cloud->presentation().restoreHomeAfterFullscreen());
  EXPECT_EQ(w.frame(), (Rect{207, 59, 385, 506}));

  // The same exit without a pending restore: the flag is clear, so the frame the window had before
  // full screen survives instead of being replaced by the home frame.
  w.setFrame({1, 2, 600, 500}, false);
  post({{"type", "fullscreen"}, {"value", true}});
  post({{"type", "fullscreen"}});
  settle();
  EXPECT_FALSE(w.isFullScreen()) << "a missing value reads as false";
  EXPECT_EQ(w.frame(), (Rect{1, 2, 600, 500})) << "leaving full screen by hand keeps the frame";
}

// Closing hides the window and keeps the application; activating it again
// brings the window back. The rows run in order on one window.
TEST_F(Controller, CloseThenReopenTable) {
  launch();
  auto& w = *p.window;
  // The home size centred in the 800 x 575 work area at (0, 25): (800 - 385) / 2 is 207.5, kept as
  // 207, and 25 + (575 - 506) / 2 is 59.5, kept as 59.
  const Rect home{207, 59, 385, 506};
  // Differs from both the home frame and the frame forced after hiding, so the result tells which
  // of the three the controller chose.
  const Rect userFrame{10, 30, 700, 480};
  const Rect elsewhere{0, 0, 300, 300};  // where GTK or the window manager brought it back
  struct Row {
    const char* reason;
    bool workspace;
    bool iconify;
    Rect expected;
  };
  const Row rows[] = {
      {"outside the workspace: the home frame, not where it was moved", false, false, home},
      {"an iconified window is deiconified and put at the home frame", false, true, home},
      {"in the workspace: exactly the frame it had when hidden", true, false, userFrame},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    post({{"type", "workspace"}, {"value", row.workspace}});
    // Has to follow the workspace message: entering the workspace fills the work area and would
    // overwrite this frame.
    w.setFrame(userFrame, false);
    if (row.iconify) {
      w.miniaturized = true;
    } else {
      w.delegate->closeRequested(w);
      EXPECT_TRUE(w.hidden);
      EXPECT_EQ(p.quits, 0) << "closing never ends the application";
      // Moves the window while it is hidden. In the workspace row the frame therefore has to come
      // from what the controller remembered at the hide, not from the window itself.
      w.setFrame(elsewhere, false);
    }
    p.appDelegate->reopen();
    EXPECT_FALSE(w.hidden);
    EXPECT_FALSE(w.miniaturized);
    EXPECT_EQ(w.frame(), row.expected);
    EXPECT_EQ(w.calls.back(), "present");
  }
}

TEST_F(Controller, ReopeningAVisibleWorkspaceWindowKeepsItsFrame) {
  launch();
  auto& w = *p.window;
  post({{"type", "workspace"}, {"value", true}});
  w.delegate->closeRequested(w);
  // Uses up the frame remembered at the hide. The second activation finds the window visible and
  // has to leave the user's new size alone.
  p.appDelegate->reopen();
  w.setFrame({5, 6, 600, 500}, false);  // resized by the user after it came back
  p.appDelegate->reopen();
  EXPECT_EQ(w.frame(), (Rect{5, 6, 600, 500})) << "a frame kept at an earlier hide is not applied again";
}

// The Hide command hides the application, the lab window with the main one;
// activating it again brings back each window that was shown.
TEST_F(Controller, HideHidesBothWindowsAndActivationShowsThemAgain) {
  launch();
  const std::string owner = std::string(R"({"email":")") + settings::kLabOwnerEmail + R"(","email_verified":true})";
  // The lab switch is refused until the owner is verified, so this answer has to arrive before the
  // rows can turn the lab on. Without the development flag the yes alone does not switch it on.
  post({{"type", "performanceLabAccount"}, {"requestId", "a"}, {"token", "abc"}});
  ASSERT_TRUE(p.https.replyLast(200, owner));
  settle();
  auto& main = *p.window;
  const struct {
    const char* reason;
    bool labOn;
    bool offWhileHidden;  // the page switches the lab off while the application is hidden
    bool labBack;
  } rows[] = {
      {"the lab on: both windows go and come back", true, false, true},
      {"the lab switched off while hidden stays hidden", true, true, false},
      {"the lab off: its hidden window stays hidden", false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // The rows share one application, so each begins from the state the last one left. The third
    // starts with the lab already off, which is the case it needs.
    post({{"type", "performanceLabToggle"}, {"enabled", row.labOn}});
    ASSERT_EQ(p.windows.size(), 2u);
    auto& lab = *p.windows[1];
    ASSERT_EQ(lab.hidden, !row.labOn);
    p.appDelegate->command("hide");
    EXPECT_TRUE(main.hidden);
    EXPECT_TRUE(lab.hidden);
    EXPECT_TRUE(cloud->labEnabled() == row.labOn) << "hiding does not switch the lab";
    // The switch arrives between hide and activation. The lab window has to follow the state at
    // activation, not the one recorded when the application was hidden.
    if (row.offWhileHidden) post({{"type", "performanceLabToggle"}, {"enabled", false}});
    // Taken just before activation because the count runs on across the rows; what matters is
    // whether this activation adds one.
    const int labPresents = lab.presentCount;
    p.appDelegate->reopen();
    EXPECT_FALSE(main.hidden);
    EXPECT_EQ(lab.hidden, !row.labBack);
    EXPECT_EQ(lab.presentCount, labPresents + (row.labBack ? 1 : 0));
  }
}

// A page's file input gets the one-file chooser on the main window only
// from the trusted home page's main frame; every other asker gets no files.
TEST_F(Controller, FileInputGateTable) {
  launch();
  const struct {
    const char* reason;
    FrameFacts frame;
    const char* viewURL;
    bool chooser;
  } rows[] = {
      {"the home page's main frame", homeFrame(), kHome, true},
      {"the home page with its trailing slash", {true, std::string(kHome) + "/", "https", "localhost", 0}, kHome, true},
      {"a frame inside the home page", {false, kHome, "https", "localhost", 0}, kHome, false},
      {"a frame that cannot be told", {}, kHome, false},
      {"another page of the service", {true, "https://localhost/ayuda", "https", "localhost", 0}, kHome, false},
      {"the view has left the home page", homeFrame(), "https://localhost/ayuda", false},
      {"the offline page", {true, "about:blank", "", "", 0}, "about:blank", false},
      {"an origin that is not https", {true, kHome, "http", "localhost", 0}, kHome, false},
      {"an origin on another host", {true, kHome, "https", "127.0.0.1", 0}, kHome, false},
      {"an opaque origin", {true, kHome, "", "", 0}, kHome, false},
  };
  for (const auto& row : rows) {
    // The view's address and the asking frame are varied separately, since either one alone is
    // enough to refuse the chooser.
    p.view->url = row.viewURL;
    const std::optional<platform::FileChooser> chooser = p.viewDelegate->fileChooserRequested(*p.view, row.frame);
    ASSERT_EQ(chooser.has_value(), row.chooser) << row.reason;
    // An expected refusal has nothing more to inspect, and reading through an empty optional would
    // be undefined.
    if (!chooser) continue;
    EXPECT_EQ(chooser->parent, p.window) << row.reason;
    EXPECT_EQ(chooser->acceptLabel, "Enviar");
  }
}

// Quitting, however asked for, cancels the account request, stops the lab's
// timer, finishes the queued report write, then the queued file messages,
// and discards the unfinished transfer. Completed files stay.
TEST_F(Controller, QuitFinishesQueuedWorkAndDiscardsTheTransfer) {
  p.env["TALVO_DEV_MODE"] = "1";
  launch();
  settle();
  const std::string owner = std::string(R"({"email":")") + settings::kLabOwnerEmail + R"(","email_verified":true})";
  post({{"type", "performanceLabAccount"}, {"requestId", "a"}, {"token", "abc"}});
  ASSERT_TRUE(p.https.replyLast(200, owner));
  settle();
  ASSERT_TRUE(cloud->labEnabled());
  // The lab's timer is the only one running, so a count of zero after quitting means it was
  // stopped.
  ASSERT_EQ(p.liveTimers(), 1);
  // Left unanswered so that a request is in flight when the application quits.
  post({{"type", "performanceLabAccount"}, {"requestId", "b"}, {"token", "abc"}});
  ASSERT_EQ(p.https.live(), 1u);

  const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Size, chunk and digest agree for "done", so it can be completed. The transfer below declares 6
  // and sends the same chunk, half of what it needs, so it is still open at the quit.
  post({{"type", "fileBegin"}, {"requestId", "1"}, {"id", "done"}, {"name", "hecho.txt"}, {"size", 3}});
  post({{"type", "fileChunk"}, {"requestId", "2"}, {"id", "done"}, {"data", "YWJj"}});
  post({{"type", "fileFinish"}, {"requestId", "3"}, {"id", "done"}, {"sha256", abcDigest}});
  post({{"type", "fileBegin"}, {"requestId", "4"}, {"id", "open"}, {"name", "a-medias.txt"}, {"size", 6}});
  post({{"type", "fileChunk"}, {"requestId", "5"}, {"id", "open"}, {"data", "YWJj"}});
  // Handed to the lab directly, without a page message. The same reportId appears outside and
  // inside the completed report.
  cloud->lab().acceptReport({{"reportId", "run-1"},
                             {"completedReport",
                              {{"schemaVersion", 1}, {"product", "TALVO"}, {"tool", "TALVO AI PERFORMANCE LAB"},
                               {"reportId", "run-1"}, {"samples", Json::array({1, 2})}}}});
  const std::filesystem::path received = p.desktop + "/talvo archivos";
  EXPECT_FALSE(std::filesystem::exists(received)) << "nothing has run on the file queue yet";

  // Called without settling first, so the held file messages and the report write are all still
  // outstanding and the quit itself has to carry them out.
  p.quit();
  EXPECT_EQ(p.https.live(), 0u);
  EXPECT_EQ(p.liveTimers(), 0);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(received)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"hecho.txt"}) << "the part file is gone, the finished file stays";
  const std::filesystem::path reports = cloud->lab().reportFolder();
  // Fatal, because iterating a folder that does not exist would throw.
  ASSERT_TRUE(std::filesystem::is_directory(reports));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reports), {}), 1) << "the queued report is written";
}

// File messages wait for the end of their turn before they reach the file
// queue; a load starting in that turn still drops what they began.
TEST_F(Controller, ALoadStartingInTheTurnOfAFileMessageDropsItsTransfer) {
  launch();
  settle();
  post({{"type", "fileBegin"}, {"requestId", "1"}, {"id", "t"}, {"name", "a.txt"}, {"size", 3}});
  // No settle() between the two: the begin is still held when the load starts, so it must neither
  // be lost from the order nor survive the discard that follows it.
  p.viewDelegate->loadStarted(*p.view);
  p.viewDelegate->loadCommitted(*p.view);
  settle();
  // Clears what the navigation and the first message left on the page, so the single evaluation
  // below can only belong to the chunk.
  p.view->evaluations.clear();
  post({{"type", "fileChunk"}, {"requestId", "2"}, {"id", "t"}, {"data", "YWJj"}});
  settle();
  ASSERT_EQ(p.view->evaluations.size(), 1u);
  EXPECT_NE(p.view->evaluations[0].find(R"("ok":false)"), std::string::npos) << p.view->evaluations[0];
  const std::filesystem::path received = p.desktop + "/talvo archivos";
  // Two outcomes are accepted, because the folder may or may not have been made before the
  // transfer was dropped.
  EXPECT_TRUE(!std::filesystem::exists(received) || std::filesystem::is_empty(received)) << "no part file is left";
}

TEST_F(Controller, FileMessagesReachTheFileQueueAndAnswerInOrder) {
  launch();
  settle();
  p.view->evaluations.clear();
  post({{"type", "filesPrepare"}, {"requestId", "a"}});
  post({{"type", "fileCancel"}, {"requestId", "b"}, {"id", "x"}});
  post({{"type", "filesPrepare"}, {"requestId", std::string(97, 'r')}});
  EXPECT_TRUE(p.view->evaluations.empty()) << "the work runs on the file queue";
  // The platform's settle on its own, without the end of the delivery, to show that running
  // everything due is not enough to release the messages.
  p.settle();
  EXPECT_TRUE(p.view->evaluations.empty()) << "the messages wait for the end of their delivery";
  settle();
  ASSERT_EQ(p.view->evaluations.size(), 1u) << "the replies of one turn go in one evaluation";
  const std::string& replies = p.view->evaluations[0];
  EXPECT_EQ(replies.rfind("try{window.talvoFileResult?.({", 0), 0u);
  EXPECT_NE(replies.find("\"requestId\":\"a\""), std::string::npos);
  // If "b" were missing, find would give npos, the largest value, and this comparison would pass.
  // The next line rules that out.
  EXPECT_GT(replies.find("\"requestId\":\"b\""), replies.find("\"requestId\":\"a\""));
  EXPECT_NE(replies.find("\"requestId\":\"b\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(p.desktop + "/talvo archivos"));

  post({{"type", "filesReveal"}, {"requestId", "c"}});
  settle();
  ASSERT_FALSE(p.openedURLs.empty());
  // The folder's space is percent-encoded in the address, while the path on disk keeps it.
  EXPECT_EQ(p.openedURLs.back(), "file://" + p.desktop + "/talvo%20archivos");
}

// Replies that are ready in one turn of the main loop reach the page in one
// evaluation: each call once, in order, each in a statement that a throwing
// page function cannot end for the others.
TEST_F(Controller, RepliesOfOneTurnGoToThePageInOneEvaluation) {
  launch();
  settle();
  p.view->evaluations.clear();
  post({{"type", "filesPrepare"}, {"requestId", "a"}});
  // Refused because no such transfer was begun. Its failure sits between two successes, so the
  // expected list checks the order as well as each result.
  post({{"type", "fileChunk"}, {"requestId", "b"}, {"id", "ninguna"}, {"data", "YWJj"}});
  post({{"type", "filesPrepare"}, {"requestId", "c"}});
  settle();
  ASSERT_EQ(p.view->evaluations.size(), 1u);
  const std::vector<std::pair<std::string, bool>> expected = {{"a", true}, {"b", false}, {"c", true}};
  EXPECT_EQ(batchedFileReplies(p.view->evaluations[0]), expected) << "an unknown transfer's chunk fails";
}

// A piece's body goes to the file queue unparsed; there it is read as the
// main thread reads a body, in its place among the other file messages, and
// what does not read is dropped without a reply.
TEST_F(Controller, PiecesAreReadOnTheFileQueueInTheirPlace) {
  launch();
  settle();
  p.view->evaluations.clear();
  post({{"type", "filesPrepare"}, {"requestId", "a"}});
  postText(R"({"id":"ninguna","data":"YWJj","requestId":"b","type":"fileChunk"})");
  // Valid JSON followed by one extra letter: the whole body has to be read, not just the object at
  // its start.
  postText(R"({"id":"ninguna","data":"YWJj","requestId":"roto","type":"fileChunk"})" + std::string("x"));
  postText(R"({"id":"ninguna","data":"YWJj","requestId":"roto",,"type":"fileChunk"})");
  postText(R"({"id":"ninguna","data":"\ud800","requestId":"roto","type":"fileChunk"})");
  postText(R"({"id":"ninguna","data":"YWJj","type":"fileChunk"})");
  // Taken as a chunk, it names no transfer and fails, giving ("c", false). Had the first type
  // counted, it would have succeeded as "a" does. A Json value cannot hold the key twice, so this
  // is written as text.
  postText(R"({"type":"filesPrepare","requestId":"c","type":"fileChunk"})");
  // Placed last to show that the dropped bodies neither stop the queue nor shift the replies after
  // them.
  post({{"type", "filesPrepare"}, {"requestId", "d"}});
  settle();
  ASSERT_EQ(p.view->evaluations.size(), 1u);
  const std::vector<std::pair<std::string, bool>> expected = {{"a", true}, {"b", false}, {"c", false}, {"d", true}};
  EXPECT_EQ(batchedFileReplies(p.view->evaluations[0]), expected)
      << "text that is no JSON, a lone surrogate and a missing requestId get nothing; of two types the last counts";
}

// A reply still waiting for the end of the turn when a load starts belonged
// to the old page: the new page does not get it.
TEST_F(Controller, AReplyWaitingWhenALoadStartsIsDropped) {
  launch();
  settle();
  p.view->evaluations.clear();
  // Queues the reply straight on the home page object, so that it is waiting when the load starts,
  // with no file work involved.
  cloud->homePage().call(kFileResultCall, Json{{"requestId", "viejo"}, {"ok", true}});
  p.viewDelegate->loadStarted(*p.view);
  p.viewDelegate->loadCommitted(*p.view);
  cloud->homePage().call(kFileResultCall, Json{{"requestId", "nuevo"}, {"ok", true}});
  settle();
  std::vector<std::string> replies;
  std::copy_if(p.view->evaluations.begin(), p.view->evaluations.end(), std::back_inserter(replies),
               [](const std::string& e) { return e.find("talvoFileResult") != std::string::npos; });
  // A reply that is alone in its turn goes out as the bare call, without the try wrapper that
  // batched replies carry.
  EXPECT_EQ(replies, std::vector<std::string>{R"(window.talvoFileResult?.({"ok":true,"requestId":"nuevo"}))"});
}

TEST_F(Controller, CredentialReplyDeliveredOnlyToThePageThatAsked) {
  launch();
  settle();
  p.view->evaluations.clear();
  // The replies; a navigation start also sends the lab's switch-off.
  auto replies = [&] {
    return std::count_if(p.view->evaluations.begin(), p.view->evaluations.end(),
                         [](const std::string& e) { return e.rfind("window.talvoCredentialResult", 0) == 0; });
  };
  post({{"type", "credentialLoad"}, {"requestId", "r1"}});
  settle();
  ASSERT_EQ(p.view->evaluations.size(), 1u);
  // The reply is an exact string with its keys in alphabetical order, and a keyring with nothing
  // stored still answers ok, with enabled false.
  EXPECT_EQ(p.view->evaluations[0], R"(window.talvoCredentialResult?.({"enabled":false,"ok":true,"requestId":"r1"}))");

  post({{"type", "credentialLoad"}, {"requestId", "r2"}});
  p.viewDelegate->loadStarted(*p.view);  // reloaded before the keyring answered
  settle();
  EXPECT_EQ(replies(), 1);
  // Opens the gate again, so that the next request is accepted and only its delivery is put to the
  // test.
  p.viewDelegate->loadCommitted(*p.view);

  // Accepted while the view is on the home page, then the address changes before the answer is
  // ready. The page therefore has to be checked again at delivery, not just when the message comes
  // in.
  post({{"type", "credentialLoad"}, {"requestId", "r3"}});
  p.view->url = "about:blank";
  settle();
  EXPECT_EQ(replies(), 1) << "not on the trusted page any more";

  p.view->url = kHome;
  // The view and the document address are right and only the origin's port is wrong, so the
  // unchanged count comes from the gate refusing the message.
  post({{"type", "credentialLoad"}, {"requestId", "r4"}}, {true, kHome, "https", "localhost", 8443});
  settle();
  EXPECT_EQ(replies(), 1) << "the origin port rule";
}

}  // namespace
}  // namespace talvo
