// The lab driven through the fake backend and a fake timer: the switch, the
// window, the tick and its guards, the render payload and report saving.
#include <gtest/gtest.h>

#include "base/json_value.h"
#include "lab/tests/lab_fixture.h"

namespace talvo::labtest {
namespace {

// Drives the lab by hand, with no real window, clock or web page. The lab acts when a test calls
// it or fires its timers; its scripts then wait in the owner's main view until the test answers
// them, oldest first. Reading an answer and saving a report happen on queues, so their effects are
// checked after settle(). Results are read back from what the fakes recorded and from the files in
// the temporary data folder. Tests that start from switchOn() begin with the enable script already
// answered, so the next waiting script is the test's own.
constexpr const char* kEnableTrue = "window.TalvoLabBridge?.enable?.(true)";
constexpr const char* kEnableFalse = "window.TalvoLabBridge?.enable?.(false)";

// The owner check comes before every effect of switching on: the generation is still 0, so no
// period began, and neither a script, a window nor a timer came of the call.
TEST_F(Lab, SwitchingOnWithoutTheOwnerChangesNothing) {
  owner.authorized = false;
  lab->applyLabEnabled(true);
  EXPECT_FALSE(lab->enabled());
  EXPECT_EQ(lab->generation(), 0u);
  EXPECT_TRUE(owner.main.evaluations.empty());
  EXPECT_TRUE(p.windows.empty());
  EXPECT_EQ(p.liveTimers(), 0);
}

// The switch is not filtered for repeats. Each accepted call raises the generation and sends its
// script again, so off, on, on gives 1, 2, 3. Only the window, its page load and the timer must
// stay single.
TEST_F(Lab, RepeatedSwitchCallsRepeatTheirEffectsWithOneLiveTimer) {
  lab->applyLabEnabled(false);
  EXPECT_EQ(lab->generation(), 1u) << "off while off still starts a new period";
  EXPECT_EQ(owner.main.evaluations, std::vector<std::string>{kEnableFalse});
  EXPECT_TRUE(p.windows.empty()) << "switching off creates no window";
  EXPECT_EQ(p.liveTimers(), 0);

  lab->applyLabEnabled(true);
  lab->applyLabEnabled(true);
  EXPECT_TRUE(lab->enabled());
  EXPECT_EQ(lab->generation(), 3u);
  EXPECT_EQ(p.liveTimers(), 1);
  EXPECT_EQ(p.timers.back()->interval, 1.0);
  ASSERT_EQ(p.windows.size(), 1u) << "created once";
  // The window is centred once, when it is made; the second switch-on only presents it again.
  EXPECT_EQ(p.windows[0]->calls, (std::vector<std::string>{"center", "present", "present"}));
  EXPECT_EQ(labView().loads.size(), 1u);
  EXPECT_EQ(owner.main.evaluations, (std::vector<std::string>{kEnableFalse, kEnableTrue, kEnableTrue}));

  lab->applyLabEnabled(false);
  EXPECT_EQ(p.liveTimers(), 0);
  EXPECT_TRUE(p.windows[0]->hidden);
  EXPECT_TRUE(labCalls("").empty()) << "nothing is sent to the lab page on off";
}

TEST_F(Lab, TheWindowAndViewAreMadeAsTheLabNeedsThem) {
  switchOn();
  const platform::WindowConfig& window = p.windows[0]->config;
  EXPECT_EQ(window.title, "TALVO AI PERFORMANCE LAB");
  EXPECT_EQ(window.frameSize, (Size{1120, 780}));
  EXPECT_TRUE(window.sizeIsContent);
  EXPECT_EQ(window.minSize, (Size{760, 560}));
  const platform::WebViewConfig& view = p.viewConfig;
  EXPECT_FALSE(view.persistentData);
  // The handler's name must match the one the injected script posts to, or talvoLabCommand would
  // throw in the page.
  EXPECT_EQ(view.messageHandlers, std::vector<std::string>{"talvoLab"});
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_EQ(view.scripts[0].source,
            "window.talvoLabCommand=command=>window.webkit.messageHandlers.talvoLab.postMessage(command);");
  EXPECT_TRUE(view.scripts[0].atDocumentStart);
  EXPECT_EQ(view.readableFolder, (root / "resources/performance_lab_web").string());
  EXPECT_EQ(labView().loads.at(0).first, "file://" + (root / "resources/performance_lab_web/index.html").string());

  // Only the start file may load in the lab view, and no sub-frame document.
  platform::WebViewDelegate& delegate = *p.delegates.back();
  EXPECT_TRUE(delegate.allowNavigation(labView(), {labView().loads[0].first, true}));
  // A file URL alone is not enough: the owner compares the whole address with the start file's, so
  // another local file is refused.
  EXPECT_FALSE(delegate.allowNavigation(labView(), {"file:///etc/passwd", true}));
  EXPECT_FALSE(delegate.allowResponse(labView(), false));
}

TEST_F(Lab, TheCloseButtonSwitchesOffAndKeepsTheWindow) {
  switchOn();
  // Closing takes the same way as switching off: the window is hidden, not destroyed, so its view
  // and loaded page serve the next switch-on.
  p.windows[0]->delegate->closeRequested(*p.windows[0]);
  EXPECT_FALSE(lab->enabled());
  EXPECT_TRUE(p.windows[0]->hidden);
  switchOn();
  EXPECT_EQ(p.windows.size(), 1u);
  EXPECT_EQ(labView().loads.size(), 1u) << "the page is not reloaded";
  EXPECT_FALSE(p.windows[0]->hidden);
}

// The end of the process only marks the page as needing a load. The load waits for the next
// switch-on, and that one load settles the need, so a later off and on leaves the count at 2.
TEST_F(Lab, TheLabViewsProcessEndingSwitchesOffAndTheNextSwitchOnLoadsThePageAgain) {
  switchOn();
  p.viewDelegate->webProcessTerminated(labView());
  EXPECT_FALSE(lab->enabled());
  EXPECT_EQ(p.liveTimers(), 0);
  EXPECT_EQ(labView().loads.size(), 1u) << "nothing loads while the lab is off";

  switchOn();
  ASSERT_EQ(labView().loads.size(), 2u) << "a view whose process ended stays blank until it loads";
  EXPECT_EQ(labView().loads[1], labView().loads[0]);
  lab->applyLabEnabled(false);
  switchOn();
  EXPECT_EQ(labView().loads.size(), 2u) << "only once: a live page is kept";
}

// The start file is looked for after the enable script has been sent but before a window or timer
// exists. A failure therefore leaves nothing to take down, though the main page has been told to
// enable.
TEST_F(Lab, AMissingIndexLeavesTheLabOffWithoutWindowOrTimer) {
  fs::remove(root / "resources/performance_lab_web/index.html");
  lab->applyLabEnabled(true);
  EXPECT_FALSE(lab->enabled());
  EXPECT_TRUE(p.windows.empty());
  EXPECT_EQ(p.liveTimers(), 0);
  EXPECT_EQ(owner.main.evaluations, std::vector<std::string>{kEnableTrue}) << "the enable script already went";
}

// Trust decides only whether scripts go to the main page. The window and the timer do not depend
// on it; each tick asks about trust again for itself.
TEST_F(Lab, AnUntrustedMainPageGetsNoScriptButTheWindowOpens) {
  owner.trusted = false;
  lab->applyLabEnabled(true);
  EXPECT_TRUE(owner.main.evaluations.empty());
  EXPECT_EQ(p.windows.size(), 1u);
  EXPECT_EQ(p.liveTimers(), 1);
}

// Calls pollLab directly with one guard closed per row. The count of trust queries shows how far
// the guards got: 0 means an earlier one stopped the tick, 1 that the trust test itself did.
TEST_F(Lab, TickGuardsInOrder) {
  switchOn();
  struct Case {
    const char* why;
    bool authorized, enabled, pending, trusted;
    int trustQueries;  // the trust test comes last: earlier guards skip it
  };
  const Case cases[] = {
      {"not the owner", false, true, false, true, 0},
      {"lab off", true, false, false, true, 0},
      {"a tick pending", true, true, true, true, 0},
      {"main page untrusted", true, true, false, false, 1},
  };
  for (const Case& c : cases) {
    // Drops the tick the previous row may have left waiting. The last row reaches the trust test
    // only because switching on again also lowers the pending flag that the row before it raised.
    owner.main.awaitingResult.clear();
    // Each row switches with full rights, since switching on is refused without the owner. The
    // row's own answers are set only afterwards.
    owner.authorized = true;
    owner.trusted = true;
    lab->applyLabEnabled(c.enabled);
    while (owner.main.answer(true, "null")) {
    }
    if (c.pending) p.fireTimers();
    owner.authorized = c.authorized;
    owner.trusted = c.trusted;
    // Reset after the set-up, so that only the query made by pollLab is counted.
    owner.trustQueries = 0;
    const int reads = p.probe.reads;
    const std::size_t evaluations = owner.main.evaluations.size();
    lab->pollLab();
    EXPECT_EQ(p.probe.reads, reads) << c.why << ": no sample";
    EXPECT_EQ(owner.main.evaluations.size(), evaluations) << c.why;
    EXPECT_EQ(owner.trustQueries, c.trustQueries) << c.why;
  }
}

// CPU use needs two readings, so the first sample has null for the percentage and the interval.
TEST_F(Lab, SamplesAndTheRenderPayload) {
  switchOn();
  p.probe.reading = {2.0, 4096, 100.0};
  p.fireTimers();
  ASSERT_EQ(owner.main.evaluations.back(),
            "JSON.stringify(window.TalvoLabBridge?.tick?.({\"cpuPercent\":null,\"rssBytes\":4096,"
            "\"sampleIntervalMs\":null,\"source\":\"controller-process\"}) ?? null)");
  EXPECT_TRUE(lab->pollPending());
  p.fireTimers();
  EXPECT_EQ(owner.main.awaitingResult.size(), 1u) << "a fire while a tick waits is dropped";

  ASSERT_TRUE(owner.main.answer(true, R"({"run":{"left":5},"localProcess":"the page's own"})"));
  EXPECT_TRUE(lab->pollPending()) << "pending while the answer is read";
  p.settle();
  EXPECT_FALSE(lab->pollPending());
  ASSERT_EQ(labCalls("window.talvoLabRender?.(").size(), 1u);
  const std::string render = labCalls("window.talvoLabRender?.(")[0];
  // The call's opening, "window.talvoLabRender?.(", is 24 characters and its closing bracket 1, so
  // dropping 25 from the length leaves the bare JSON.
  const Json payload = parseJson(render.substr(24, render.size() - 25)).value_or(Json());
  EXPECT_EQ(payload["run"]["left"], 5);
  EXPECT_EQ(payload["localProcess"]["rssBytes"], 4096) << "the native sample replaces the page's";

  // Against the reading before, 0.5 s of CPU time over 2 s of clock time gives 25.0 percent and
  // 2000.0 ms. A missing memory reading becomes null and does not stop the sample.
  p.probe.reading = {2.5, std::nullopt, 102.0};
  p.fireTimers();
  EXPECT_NE(owner.main.evaluations.back().find(
                "{\"cpuPercent\":25.0,\"rssBytes\":null,\"sampleIntervalMs\":2000.0,\"source\":\"controller-process\"}"),
            std::string::npos)
      << owner.main.evaluations.back();
  // Valid JSON that is not an object renders nothing, but must still free the flag, or the next
  // fire would be dropped. Each round answers one tick and sends out the next; the last one is
  // left for the failed evaluation below.
  for (const char* answer : {"null", "\"text\"", "[1,2]"}) {
    owner.main.answer(true, answer);
    p.settle();
    EXPECT_EQ(labCalls("window.talvoLabRender?.(").size(), 1u) << answer << " renders nothing";
    p.fireTimers();
  }
  owner.main.answer(false, "");
  // No settle() is needed here: with no text to read, the flag falls in the evaluation's callback.
  EXPECT_FALSE(lab->pollPending()) << "an evaluation error clears the pending flag";
}

// Here the period ends before the page has answered. Such an answer is recognised as soon as it
// arrives, so the flag falls without settle(), and its text never gets as far as rendering or
// saving.
TEST_F(Lab, AStaleAnswerClearsThePendingFlagAndIsDropped) {
  switchOn();
  p.fireTimers();
  lab->applyLabEnabled(false);
  lab->applyLabEnabled(true);
  p.fireTimers();  // a new tick: the stale one no longer blocks
  // Waiting: the stale tick, the disable and enable scripts, the new tick.
  ASSERT_EQ(owner.main.awaitingResult.size(), 4u);
  ASSERT_TRUE(lab->pollPending());
  const Json answer = {{"completedReport", report("old")}, {"reportId", "old"}};
  owner.main.answer(true, answer.dump());
  EXPECT_FALSE(lab->pollPending()) << "the stale answer clears the flag, whatever follows";
  p.settle();
  EXPECT_TRUE(labCalls("window.talvoLabRender?.(").empty());
  EXPECT_FALSE(lab->lastReport()) << "a report in a stale answer is dropped with it";
  EXPECT_EQ(reportFiles(), 0);
}

// Here the answer arrives in time but the period ends while its text is being read. The generation
// must therefore be compared again when the reading comes back, and before the flag is touched,
// because the flag now belongs to the new tick.
TEST_F(Lab, AnAnswerStillBeingReadWhenThePeriodEndsIsDropped) {
  switchOn();
  p.fireTimers();
  const Json answer = {{"completedReport", report("late")}, {"reportId", "late"}};
  ASSERT_TRUE(owner.main.answer(true, answer.dump()));  // read on the tick queue, not yet back
  lab->applyLabEnabled(false);
  lab->applyLabEnabled(true);
  // Answers the disable and enable scripts, so that the only script left waiting afterwards is the
  // new tick.
  while (owner.main.answer(true, "null")) {
  }
  p.fireTimers();
  ASSERT_TRUE(lab->pollPending()) << "the new period's tick is out";
  p.settle();
  EXPECT_TRUE(lab->pollPending()) << "the old reading does not free the new tick";
  EXPECT_TRUE(labCalls("window.talvoLabRender?.(").empty());
  EXPECT_FALSE(lab->lastReport());
  EXPECT_EQ(reportFiles(), 0);
}

TEST_F(Lab, TheRenderBoundIsFourMiBAndTheReportIsSavedFirst) {
  switchOn();
  // A fixed reading keeps the localProcess text equally long in each payload; a longer number
  // would move the size off the bound.
  p.probe.reading = {1, 1, 1};
  // The payload's size with an empty pad, then padded to the bound and one over.
  auto tickAnswer = [&](std::size_t pad, bool withReport) {
    Json answer = {{"pad", std::string(pad, 'x')}};
    if (withReport) answer.update({{"completedReport", report("big")}, {"reportId", "big"}});
    p.fireTimers();
    // A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(owner.main.answer(true, answer.dump()));
    p.settle();
  };
  tickAnswer(0, false);
  // Each 'x' is one byte in the JSON, so base plus the pad length is the payload's exact size.
  const std::size_t base = labCalls("window.talvoLabRender?.(").back().size() - 25;
  tickAnswer(kMaxLabRenderBytes - base, false);
  EXPECT_EQ(labCalls("window.talvoLabRender?.(").size(), 2u);
  EXPECT_EQ(labCalls("window.talvoLabRender?.(").back().size() - 25, kMaxLabRenderBytes);
  tickAnswer(kMaxLabRenderBytes - base + 1, true);
  EXPECT_EQ(labCalls("window.talvoLabRender?.(").size(), 2u) << "one byte over is not rendered";
  p.settle();
  EXPECT_EQ(reportFiles(), 1) << "but its report is saved";
  EXPECT_TRUE(lab->lastReport());
}

// The id must hold back repeats both while the first save is still queued, as in the second call,
// and after it has finished, as in the disable answer.
TEST_F(Lab, ADuplicateDeliveryWritesOneFileAndOneStatus) {
  switchOn();
  const Json answer = {{"completedReport", report("run-7")}, {"reportId", "run-7"}, {"other", 1}};
  lab->acceptReport(answer);
  lab->acceptReport(answer);
  p.settle();
  lab->applyLabEnabled(false);
  owner.main.answer(true, answer.dump());  // the disable answer carries it again
  p.settle();
  EXPECT_EQ(reportFiles(), 1);
  EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.("),
            std::vector<std::string>{R"(window.talvoLabNativeStatus?.({"action":"save","error":"","ok":true}))"});
  EXPECT_EQ(*lab->lastReport(), report("run-7").dump());

  // The lab is off by now, so accepting a report does not depend on the switch.
  lab->acceptReport({{"completedReport", report("run-8")}, {"reportId", "run-8"}});
  p.settle();
  EXPECT_EQ(reportFiles(), 2) << "another id is another file";
}

// A failed save must give its id back. If the id stayed taken, the second delivery would send no
// status and the third would write no file once the link is gone.
TEST_F(Lab, ALinkedFolderFailsEverySaveAndReleasesTheId) {
  switchOn();
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "data/TALVO-Trial-1.1.1");
  const Json answer = {{"completedReport", report("r1")}, {"reportId", "r1"}};
  const std::string failed =
      R"(window.talvoLabNativeStatus?.({"action":"save","error":"No se pudo guardar el informe local. Revisa espacio y permisos.","ok":false}))";
  lab->acceptReport(answer);
  p.settle();
  lab->acceptReport(answer);
  p.settle();
  EXPECT_EQ(labCalls("window.talvoLabNativeStatus?.("), (std::vector<std::string>{failed, failed}))
      << "a failed id is tried again";
  // Removes the link itself, not the folder it points to, so the next save can create real folders
  // in its place.
  fs::remove(root / "data/TALVO-Trial-1.1.1");
  lab->acceptReport(answer);
  p.settle();
  EXPECT_EQ(reportFiles(), 1);
}

// An id without a report is not a failed save: nothing is written and no error status reaches the
// lab page.
TEST_F(Lab, AnEnableAnswerWithoutAReportSavesNothing) {
  lab->applyLabEnabled(true);
  owner.main.answer(true, R"({"reportId":"x"})");
  p.settle();
  EXPECT_FALSE(lab->lastReport());
  EXPECT_TRUE(labCalls("window.talvoLabNativeStatus?.(").empty());
}

}  // namespace
}  // namespace talvo::labtest
