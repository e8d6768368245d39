// The lab page's commands: which messages are obeyed, what reaches the
// hosted page, and the export of the last report through the save dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/json_value.h"
#include "lab/lab_command.h"
#include "lab/tests/lab_fixture.h"

namespace talvo::labtest {
namespace {

constexpr const char* kForwardPrefix = "window.TalvoLabBridge?.command?.(";
const std::string kExportFailed =
    R"(window.talvoLabNativeStatus?.({"action":"export","error":"No se pudo guardar el informe local. Revisa espacio y permisos.","ok":false}))";
const std::string kExportDone = R"(window.talvoLabNativeStatus?.({"action":"export","error":"","ok":true}))";

class Commands : public Lab {
 protected:
  void SetUp() override {
    Lab::SetUp();
    switchOn();
    // Switching on has already run a script in the hosted page. Clearing it leaves only what a
    // test's own commands cause.
    owner.main.evaluations.clear();
  }
  std::string startURL() { return "file://" + (root / "resources/performance_lab_web/index.html").string(); }
  // Defaults to a message that would be obeyed, so a case changes just the fact it is about.
  // Another view's message still goes to the lab window's delegate, so it has to be refused by
  // looking at the view passed along.
  void post(const Json& body, bool mainFrame = true, std::string url = {}, platform::WebView* view = nullptr) {
    FrameFacts frame;
    frame.isMainFrame = mainFrame;
    frame.url = url.empty() ? startURL() : url;
    p.delegates.back()->pageMessage(view ? *view : labView(), "talvoLab", frame, platform::SharedText::of(body.dump()));
  }
  // What reached the hosted page's lab bridge, as JSON values.
  std::vector<Json> forwarded() {
    std::vector<Json> found;
    for (const std::string& script : owner.main.evaluations) {
      // Other scripts, such as the enable switch, also run in the hosted page and are skipped. The
      // last character cut off below is the call's closing parenthesis.
      if (script.rfind(kForwardPrefix, 0) != 0) continue;
      const std::string argument = script.substr(std::string(kForwardPrefix).size());
      found.push_back(parseJson(argument.substr(0, argument.size() - 1)).value_or(Json("unreadable")));
    }
    return found;
  }
  // Gives the lab a last report.
  void keepReport(const std::string& id) {
    // Settling finishes the report's write and the status it brings, so neither turns up later in
    // a test's counts.
    lab->acceptReport({{"completedReport", report(id)}, {"reportId", id}});
    p.settle();
  }
};

// A command must come from the lab view's main frame, with the start file's URL, while the owner
// is authorized. Names are case-sensitive, and only known fields are passed on. For a duration,
// 300 and 600 are forwarded, while 450, a string and a missing value are dropped.
TEST_F(Commands, OnlyTheLabPagesWellFormedCommandsReachTheHostedPage) {
  FakeWebView otherView;
  struct Case {
    const char* why;
    Json body;
    Json expected;  // null: nothing is forwarded
    bool authorized = true, mainFrame = true;
    std::string url;
    platform::WebView* view = nullptr;
  };
  const std::string folder = "file://" + (root / "resources/performance_lab_web").string();
  const Case cases[] = {
      {"a body that is no object", Json::array({"start"}), nullptr},
      {"start", {{"action", "start"}}, {{"action", "start"}}},
      {"owner withdrawn", {{"action", "start"}}, nullptr, false},
      {"another view", {{"action", "start"}}, nullptr, true, true, {}, &otherView},
      {"a sub-frame", {{"action", "start"}}, nullptr, true, false},
      {"another file", {{"action", "start"}}, nullptr, true, true, folder + "/other.html"},
      {"the start file's path over https", {{"action", "start"}}, nullptr, true, true,
       "https://localhost" + (root / "resources/performance_lab_web/index.html").string()},
      {"Start", {{"action", "Start"}}, nullptr},
      {"an unknown action", {{"action", "reload"}}, nullptr},
      {"no action", {{"seconds", 300}}, nullptr},
      {"extra fields dropped", {{"action", "stop"}, {"seconds", 300}, {"x", true}}, {{"action", "stop"}}},
      {"duration 300", {{"action", "duration"}, {"seconds", 300}}, {{"action", "duration"}, {"seconds", 300}}},
      {"duration 600.0", {{"action", "duration"}, {"seconds", 600.0}}, {{"action", "duration"}, {"seconds", 600}}},
      {"duration 450", {{"action", "duration"}, {"seconds", 450}}, nullptr},
      {"duration \"600\"", {{"action", "duration"}, {"seconds", "600"}}, nullptr},
      {"duration without seconds", {{"action", "duration"}}, nullptr},
      {"diagnose", {{"action", "diagnose"}}, {{"action", "diagnose"}}},
      {"repair", {{"action", "repair"}}, {{"action", "repair"}}},
      {"undo", {{"action", "undo"}}, {{"action", "undo"}}},
  };
  for (const Case& c : cases) {
    // Both the recorded scripts and the authorization are set again for each case, so the
    // withdrawn owner does not affect the rows after it.
    owner.main.evaluations.clear();
    owner.authorized = c.authorized;
    post(c.body, c.mainFrame, c.url, c.view);
    if (c.expected.is_null()) {
      // Stricter than finding nothing forwarded: a refused command must not run a script of
      // another kind in the hosted page either.
      EXPECT_TRUE(owner.main.evaluations.empty()) << c.why;
    } else {
      EXPECT_EQ(forwarded(), std::vector<Json>{c.expected}) << c.why;
    }
  }
  // The last case is "undo", so its script is still recorded. Comparing the raw text catches
  // spacing that parsing would hide.
  EXPECT_EQ(owner.main.evaluations.back(), R"(window.TalvoLabBridge?.command?.({"action":"undo"}))")
      << "compact JSON";
  EXPECT_TRUE(labCalls("").empty()) << "a dropped command gets no answer";
}

TEST_F(Commands, DisableSwitchesTheLabOff) {
  post({{"action", "disable"}});
  EXPECT_FALSE(lab->enabled());
  // The window is hidden, not destroyed, so it can still be looked at here.
  EXPECT_TRUE(p.windows[0]->hidden);
}

TEST_F(Commands, AnUntrustedHostedPageGetsNothingButApplyAndRestoreStillRun) {
  // The code runner needs an interpreter to be configured, so the lab is made again with one.
  // Trust is withdrawn only after the lab is on.
  makeLab("/usr/bin/python3");
  switchOn();
  owner.trusted = false;
  owner.main.evaluations.clear();
  for (const char* action : {"start", "stop", "diagnose", "ai-prepare"}) post({{"action", action}});
  EXPECT_TRUE(owner.main.evaluations.empty());
  // A prepare first needs the hosted page's stop answer, which an untrusted page is not asked for.
  // Apply and restore do not depend on that page.
  EXPECT_TRUE(p.detached.empty()) << "ai-prepare starts nothing";

  post({{"action", "ai-apply"}});
  ASSERT_TRUE(p.runDetachedWork());
  // The runner stays busy until the outcome is back on the main thread; without this the restore
  // would be dropped.
  p.settle();  // the first run ends
  post({{"action", "ai-restore"}});
  ASSERT_TRUE(p.runDetachedWork());
  ASSERT_EQ(p.processes.runs.size(), 2u);
  // These runs take no report file, so the action is the last argument.
  EXPECT_EQ(p.processes.runs[0].back(), "apply");
  EXPECT_EQ(p.processes.runs[1].back(), "restore");
}

TEST_F(Commands, ExportWithoutAReportAnswersAtOnceWithoutADialog) {
  post({{"action", "export"}});
  EXPECT_TRUE(p.saveDialogs.empty());
  // Checked without settling, which shows that the answer is given within the command itself.
  EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.("), std::vector<std::string>{kExportFailed});
}

TEST_F(Commands, ExportWritesTheReportOfTheMomentOfConfirmation) {
  keepReport("first");
  post({{"action", "export"}});
  ASSERT_EQ(p.saveDialogs.size(), 1u);
  EXPECT_EQ(p.saveDialogs[0].proposedName, "TALVO-performance.json");
  EXPECT_EQ(p.saveDialogs[0].parent, p.windows[0]) << "modal on the lab window";
  // The report is chosen when the dialog is answered, not when it opens, so the file must hold
  // "second".
  keepReport("second");  // arrives while the dialog is open
  const fs::path target = root / "TALVO-performance.json";
  std::ofstream(target) << "an older file";
  // Keeping reports may have added statuses of its own, so the count is taken just before the
  // answer and only the change matters.
  const std::size_t statuses = labCalls("window.talvoLabNativeStatus?.(").size();
  p.saveDialogs[0].done(target.string());
  EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.(").size(), statuses) << "the write happens on the lab queue";
  p.settle();
  EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.(").back(), kExportDone);
  std::ifstream written(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), report("second").dump());
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The older file's mode does not carry over to its replacement; the mask also covers the set-id
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Commands, CancellingTheExportDoesNothing) {
  keepReport("first");
  // The empty prefix counts every script in the lab page, so a cancelled export may not even send
  // a status.
  const std::size_t statuses = labCalls("").size();
  post({{"action", "export"}});
  p.saveDialogs[0].done(std::nullopt);
  p.settle();
  EXPECT_EQ(labCalls("").size(), statuses);
}

TEST_F(Commands, AFailedExportReportsTheErrorAndLeavesNoFileBehind) {
  keepReport("first");
  // The folder "taken" lets one case aim at a name that cannot be replaced by a file; "inside"
  // shows that its content stays.
  fs::create_directories(root / "out/taken/inside");
  struct Case {
    const char* why;
    fs::path target;
  };
  const Case cases[] = {
      {"a folder that does not exist", root / "out/missing/TALVO-performance.json"},
      {"the name of a folder", root / "out/taken"},
      {"a file system that takes no new file", "/proc/TALVO-performance.json"},
  };
  for (const Case& c : cases) {
    post({{"action", "export"}});
    p.saveDialogs.back().done(c.target.string());
    p.settle();
    EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.(").back(), kExportFailed) << c.why;
  }
  std::vector<std::string> left;
  // The iterator lists dot files too, so a temporary file left beside a target would show up here.
  for (const auto& entry : fs::recursive_directory_iterator(root / "out")) left.push_back(entry.path().string());
  EXPECT_EQ(left, (std::vector<std::string>{(root / "out/taken").string(), (root / "out/taken/inside").string()}))
      << "no temporary file stays";
}

TEST_F(Commands, QuittingWaitsForAnExportWrite) {
  keepReport("first");
  post({{"action", "export"}});
  p.saveDialogs[0].done((root / "TALVO-performance.json").string());
  // Nothing has been settled, so the export is still only queued; the file can exist on the next
  // line only if quitting waited for it.
  lab->willTerminate();
  EXPECT_TRUE(fs::exists(root / "TALVO-performance.json"));
}

}  // namespace
}  // namespace talvo::labtest
