// A whole lab tick through the real WebKitGTK views, measured in one run
// beside a bare parse and serialise of the same JSON text.
//
// The real PerformanceLab runs on the real GTK backend: its lab view and
// window are made by GtkPlatform, its page is a file in a lab folder. The
// main view (also GtkPlatform's) shows a page whose
// window.TalvoLabBridge.tick(sample) answers one of three payloads:
//   live:   about 4 MB of chart data (660 samples), no report;
//   report: about 4 MB, a valid completed report of 660 samples with its
//           reportId (validated on every tick, saved on the first only:
//           the lab saves each id once);
//   small:  a few hundred bytes, the usual answer between reports.
// Each answer carries "seq". The lab page's window.talvoLabRender posts
// {"type": "benchRendered", "seq", "samples"} back through talvoLabCommand.
//
// The lab's one-second timer is replaced by an inert one (the only change to
// the platform): the benchmark calls pollLab itself, the next tick as soon as
// the lab page has reported the previous one. Per tick, on the main thread:
//   T0 pollLab is called;
//   T1 the tick's completion is entered: the answer's JSON text, made by
//      the page's JSON.stringify and converted to UTF-8 in the page's
//      process, has arrived as the reply to the backend's user message;
//   T2 the completion returns: the lab has parsed the answer, added
//      "localProcess", checked any report, serialised the render payload and
//      handed window.talvoLabRender?.(...) to WebKit;
//   T3 the lab page's "benchRendered" message for this tick arrives.
// Wall and main-thread CPU time are taken at each point. Afterwards, in the
// same process, simdjson parse + minify and nlohmann parse + dump run on the
// very answer texts the completion received.
//
//   talvo_bench_lab_tick [--rounds R] [--small S]
//
// Needs a display and a session bus; run.sh in this folder provides both.
#include <glib.h>
#include <gtk/gtk.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "bench/support/bench_support.h"
#include "bench/support/lab_tick_payloads.h"
#include "lab/performance_lab.h"
#include "platform/gtk/gtk_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using talvo::Json;
using talvo::bench::livePayload;
using talvo::bench::reportPayload;
using talvo::bench::smallPayload;
using talvo::platform::WebView;

// The limit for one step, not for the whole run: the timer is armed anew at the start and before
// each tick.
constexpr guint kStallSeconds = 120;
// Warm-up ticks for each of the two big payloads. Together with the small ones that makes 24 ticks
// which are checked but not recorded.
constexpr int kWarmUpBig = 2;
constexpr int kWarmUpSmall = 20;
constexpr int kBareRounds = 10;

struct Options {
  int rounds = 8;   // big ticks of each kind
  int small = 200;  // small ticks
};

// Writes the counts straight into options. On false, error holds the text that main prints above
// the usage line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  return talvo::bench::parseCountOptions(argc, argv, {{"--rounds", &options.rounds}, {"--small", &options.small}},
                                         error);
}

// A point in time on two clocks. The CPU part counts the calling thread alone, so two stamps can
// be subtracted only when the same thread took them; here that is the main thread.
struct Stamp {
  Clock::time_point wall;
  double cpu = 0;
  static Stamp now() { return {Clock::now(), talvo::bench::threadCpuSeconds()}; }
};

double millis(const Stamp& from, const Stamp& to) {
  return std::chrono::duration<double, std::milli>(to.wall - from.wall).count();
}
double cpuMillis(const Stamp& from, const Stamp& to) { return (to.cpu - from.cpu) * 1000; }

// The hosted page's stand-in: the lab bridge answers the payload of the mode
// the benchmark set, numbered.
std::string mainPage() {
  // The payloads are part of the page itself, so a tick loads nothing. JSON text can stand in the
  // script as a JavaScript expression.
  const Json payloads = {{"live", livePayload()}, {"report", reportPayload()}, {"small", smallPayload()}};
  // The page numbers its answers from 1, one for each tick call, and Bench counts its polls the
  // same way in expectedSeq_. benchMode starts as 'small' to agree with the initial mode_; if the
  // two differed, the first change of mode could be missed.
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Principal</title></head><body>"
         "<script>'use strict';\nconst payloads = " +
         payloads.dump() +
         ";\nlet seq = 0;\nwindow.benchMode = 'small';\n"
         "window.TalvoLabBridge = {\n"
         "  enable() { return null; },\n"
         "  tick(sample) { return Object.assign({seq: ++seq}, payloads[window.benchMode]); },\n"
         "};\n</script></body></html>";
}

// Takes the samples from the live payload or from the completed report, otherwise an empty list,
// so the counts sent back are 660, 660 and 0. labMessage compares seq, samples and local with what
// it expects, which proves that the payload reached the page whole.
constexpr const char* kLabPage = R"html(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Laboratorio</title></head>
<body><p id="estado">Sin datos</p>
<script>
'use strict';
window.talvoLabRender = function (payload) {
  const samples = payload.samples ?? payload.completedReport?.samples ?? [];
  document.getElementById('estado').textContent = 'Tick ' + payload.seq;
  window.talvoLabCommand({type: 'benchRendered', seq: payload.seq, samples: samples.length,
                          local: typeof payload.localProcess === 'object'});
};
</script></body></html>
)html";

// Gives the lab a timer object to hold that never fires, so that ticks come from Bench::nextTick
// alone.
class InertTimer final : public talvo::platform::RepeatingTimer {};

// A view of the real backend whose render evaluations are time-stamped when
// WebKit has taken them.
class TimedView final : public WebView {
 public:
  TimedView(std::unique_ptr<WebView> inner, std::function<void()> rendered)
      : inner_(std::move(inner)), rendered_(std::move(rendered)) {}
  // The backend's own view, which createWindow needs because the GTK window cannot be given this
  // wrapper.
  WebView& inner() { return *inner_; }
  void loadURL(const std::string& url, int timeoutSeconds) override { inner_->loadURL(url, timeoutSeconds); }
  void loadHTML(const std::string& html) override { inner_->loadHTML(html); }
  void evaluate(const std::string& script, EvaluateDone done) override {
    inner_->evaluate(script, std::move(done));
    // Runs after the backend's evaluate has returned. The prefix separates render calls from other
    // scripts the lab may evaluate. The hook marks the tick as handed over; the time itself is
    // taken in evaluateTextInMainView.
    if (script.starts_with("window.talvoLabRender")) rendered_();
  }
  void evaluateForResult(const std::string& script, EvaluateResult done) override {
    inner_->evaluateForResult(script, std::move(done));
  }
  void evaluateForText(const std::string& script, EvaluateText done) override {
    inner_->evaluateForText(script, std::move(done));
  }
  std::string currentURL() const override { return inner_->currentURL(); }
  double boundsWidth() const override { return inner_->boundsWidth(); }
  void setBackground(bool draws, talvo::Color color) override { inner_->setBackground(draws, color); }

 private:
  std::unique_ptr<WebView> inner_;
  std::function<void()> rendered_;
};

// Passes a view's callbacks on to its owner after the benchmark has seen them.
class WatchedDelegate final : public talvo::platform::WebViewDelegate {
 public:
  using Message = std::function<void(const std::string& handler, const std::string& body)>;
  // Keeps a reference to the owner, which must outlive this object, and calls the hooks around the
  // forwarded events.
  WatchedDelegate(WebViewDelegate& owner, std::function<void()> finished, std::function<void()> ended,
                  Message message)
      : owner_(owner), finished_(std::move(finished)), ended_(std::move(ended)), message_(std::move(message)) {}
  bool allowNavigation(WebView& v, const talvo::platform::NavigationAction& a) override {
    return owner_.allowNavigation(v, a);
  }
  bool allowResponse(WebView& v, bool main) override { return owner_.allowResponse(v, main); }
  void newWindowRequested(WebView& v, const talvo::platform::NavigationAction& a) override {
    owner_.newWindowRequested(v, a);
  }
  void loadStarted(WebView& v) override { owner_.loadStarted(v); }
  void loadCommitted(WebView& v) override { owner_.loadCommitted(v); }
  void loadFinished(WebView& v) override {
    // The owner comes first, so the lab has dealt with its loaded page before the benchmark plans
    // ticks on it.
    owner_.loadFinished(v);
    finished_();
  }
  void loadFailedBeforeCommit(WebView& v, bool cancelled) override {
    owner_.loadFailedBeforeCommit(v, cancelled);
    ended_();
  }
  void webProcessTerminated(WebView& v) override {
    owner_.webProcessTerminated(v);
    ended_();
  }
  void pageMessage(WebView& v, const std::string& handler, const talvo::FrameFacts& frame,
                   talvo::platform::SharedText body) override {
    // Here the hook goes first, unlike in the load callbacks, so the lab's own handling of the
    // message is not counted in the tick. The text is copied because body is moved away on the
    // next line.
    message_(handler, std::string(body.view()));
    owner_.pageMessage(v, handler, frame, std::move(body));
  }

 private:
  WebViewDelegate& owner_;
  std::function<void()> finished_;
  std::function<void()> ended_;
  Message message_;
};

// The GTK backend with an inert repeating timer, and the lab's view watched.
class BenchPlatform final : public talvo::platform::Platform {
 public:
  // What Bench wants to hear about the lab's view. The functions are copied into each delegate and
  // view, so whatever they capture must outlive those.
  struct Hooks {
    std::function<void()> labLoaded;
    std::function<void()> labEnded;
    WatchedDelegate::Message labMessage;
    std::function<void()> rendered;
  };
  // Holds a reference to the real platform, which must therefore be destroyed after this one.
  BenchPlatform(talvo::platform::gtk::GtkPlatform& real, Hooks hooks) : real_(real), hooks_(std::move(hooks)) {}

  talvo::platform::MainThread& mainThread() override { return real_.mainThread(); }
  std::unique_ptr<talvo::platform::SerialQueue> makeSerialQueue(const std::string& label) override {
    return real_.makeSerialQueue(label);
  }
  // Drops both the interval and the task. A real timer would start ticks of its own between the
  // measured ones and upset the numbering.
  std::unique_ptr<talvo::platform::RepeatingTimer> startRepeatingTimer(double, talvo::platform::Task) override {
    return std::make_unique<InertTimer>();
  }
  talvo::platform::ProcessProbe& processProbe() override { return real_.processProbe(); }
  talvo::platform::ProcessRunner& processRunner() override { return real_.processRunner(); }
  talvo::platform::FileSystem& fileSystem() override { return real_.fileSystem(); }
  void runDetached(talvo::platform::Task work, talvo::platform::Task done) override {
    real_.runDetached(std::move(work), std::move(done));
  }
  std::vector<std::string> arguments() const override { return real_.arguments(); }
  std::optional<std::string> environment(const std::string& name) const override { return real_.environment(name); }
  std::string resourceDir() const override { return real_.resourceDir(); }
  std::string desktopDir() const override { return real_.desktopDir(); }
  std::string homeDir() const override { return real_.homeDir(); }
  std::string dataFolder() const override { return real_.dataFolder(); }
  // Wraps both directions: the real view reports to a WatchedDelegate, which passes events on to
  // the lab, and the lab calls a TimedView, which passes calls on to the real view.
  std::unique_ptr<WebView> createWebView(const talvo::platform::WebViewConfig& config,
                                         talvo::platform::WebViewDelegate& delegate) override {
    // Held by pointer, so the address given to the view stays valid when the vector grows.
    delegates_.push_back(
        std::make_unique<WatchedDelegate>(delegate, hooks_.labLoaded, hooks_.labEnded, hooks_.labMessage));
    return std::make_unique<TimedView>(real_.createWebView(config, *delegates_.back()), hooks_.rendered);
  }
  std::unique_ptr<talvo::platform::Window> createWindow(const talvo::platform::WindowConfig& config, WebView& content,
                                                        talvo::platform::WindowDelegate& delegate) override {
    // Unwraps a view made by createWebView above; other content goes through as it is.
    auto* timed = dynamic_cast<TimedView*>(&content);
    return real_.createWindow(config, timed ? timed->inner() : content, delegate);
  }
  void setAppDelegate(talvo::platform::AppDelegate& delegate) override { real_.setAppDelegate(delegate); }
  void installMenu(const std::vector<talvo::platform::MenuItem>& items) override { real_.installMenu(items); }
  void showAbout(const std::string& name, talvo::platform::Window* parent) override { real_.showAbout(name, parent); }
  void saveFileDialog(talvo::platform::Window& parent, const std::string& proposedName, SaveDone done) override {
    real_.saveFileDialog(parent, proposedName, std::move(done));
  }
  void quit() override { real_.quit(); }
  void openURL(const std::string& url) override { real_.openURL(url); }
  void log(const std::string& line) override { real_.log(line); }
  std::unique_ptr<talvo::platform::SecretStore> secretStore(const talvo::platform::SecretItemId& item) override {
    return real_.secretStore(item);
  }
  talvo::platform::Defaults& defaults() override { return real_.defaults(); }
  std::unique_ptr<talvo::platform::HttpsClient> makeHttpsClient() override { return real_.makeHttpsClient(); }

 private:
  talvo::platform::gtk::GtkPlatform& real_;
  Hooks hooks_;
  // Outlive the views made with them: destroyed with the platform, after the lab.
  std::vector<std::unique_ptr<WatchedDelegate>> delegates_;
};

// Also the key under which Bench keeps its figures and answer texts.
enum class Mode { Live, Report, Small };
// The names must match the keys of payloads in mainPage, because nextTick writes them into
// window.benchMode.
const char* modeName(Mode mode) { return mode == Mode::Live ? "live" : mode == Mode::Report ? "report" : "small"; }

// The stamps T0 to T3 of the tick under way. A fresh Tick replaces it before each poll, so the two
// flags tell whether this very tick passed the answer and the hand-off, and labMessage rejects one
// that did not.
struct Tick {
  Stamp start, answered, handedOver, rendered;
  bool sawAnswer = false;
  bool sawHandOver = false;
};

// One entry per measured tick in each list, all pushed together in labMessage, so the same index
// means the same tick throughout.
struct Figures {
  std::vector<double> wall;        // T0..T3
  std::vector<double> mainCpu;     // T0..T3, main-thread CPU
  std::vector<double> beforeCpu;   // T0..T1, main-thread CPU: sample, tick script, answer conversion
  std::vector<double> segment;     // T1..T2 wall: the lab's handling up to the render hand-off
  std::vector<double> segmentCpu;  // T1..T2 CPU
  std::vector<double> afterCpu;    // T2..T3 CPU
};

// Takes a copy because it sorts. The list must not be empty. An even count gives the mean of the
// middle two: 1, 2, 4 and 8 give 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
// Like highest, this dereferences the found position, so the list must not be empty.
double lowest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double highest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Runs on the GTK main loop; all state belongs to the main thread.
class Bench final : public talvo::PerformanceLab::Delegate, public talvo::platform::WebViewDelegate {
 public:
  Bench(GtkApplication* application, Options options, fs::path root)
      : application_(application), options_(options), root_(std::move(root)) {}

  // A timer left behind would call onStall with a pointer to a destroyed object.
  ~Bench() override {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  int status() const { return status_; }

  void start() {
    // Keeps the application alive independently of its windows; finish ends it with
    // g_application_quit, which does not wait for the hold to be released.
    g_application_hold(G_APPLICATION(application_));
    fs::create_directories(root_ / "resources" / talvo::kLabFolderName);
    fs::create_directories(root_ / "data");
    // The page must be on disk before mainLoaded switches the lab on.
    std::ofstream(root_ / "resources" / talvo::kLabFolderName / "index.html") << kLabPage;
    // The escaped file URI of the lab page, kept because allowLabNavigation admits exactly this
    // address. g_filename_to_uri returns null on failure, and a null must not reach the
    // std::string.
    gchar* uri = g_filename_to_uri((root_ / "resources" / talvo::kLabFolderName / "index.html").c_str(), nullptr,
                                   nullptr);
    labURL_ = uri ? uri : "";
    g_free(uri);

    real_ = std::make_unique<talvo::platform::gtk::GtkPlatform>(application_, std::vector<std::string>{},
                                                                (root_ / "resources").string(),
                                                                TALVO_WEB_EXTENSION_DIR, true);
    // The hooks capture this, so the platform must go before Bench does; stop sees to that.
    platform_ = std::make_unique<BenchPlatform>(
        *real_, BenchPlatform::Hooks{[this] { labLoaded(); }, [this] { fail("the lab view's page failed"); },
                                     [this](const std::string& handler, const std::string& body) {
                                       labMessage(handler, body);
                                     },
                                     [this] { renderHandedOver(); }});
    talvo::platform::WebViewConfig config;
    config.persistentData = false;
    // Made by the real platform rather than the wrapper, so the main view's events come straight
    // to Bench and only the lab's view is watched and timed.
    mainView_ = real_->createWebView(config, *this);
    mainWindow_ = real_->createWindow({"Principal", {1000, 700}, {400, 300}, true}, *mainView_, windowDelegate_);
    mainWindow_->present();
    // Armed before the load, so a page that never reports anything still ends the run.
    armStall();
    mainView_->loadHTML(mainPage());
  }

  // Takes everything down while the application still exists. A window goes before the view it
  // shows, and the wrapper before the real platform it refers to. It also works after an early
  // failure, when there may be no lab yet.
  void stop() {
    // The lab and its views go before the platforms that made them.
    if (lab_) lab_->willTerminate();
    lab_.reset();
    mainWindow_.reset();
    mainView_.reset();
    platform_.reset();
    real_.reset();
  }

  // PerformanceLab::Delegate
  bool labOwnerAuthorized() const override { return true; }
  bool labMainTrusted() const override { return true; }
  void evaluateInMainView(const std::string& script, WebView::EvaluateResult done) override {
    mainView_->evaluateForResult(script, std::move(done));
  }
  void evaluateTextInMainView(const std::string& script, WebView::EvaluateText done) override {
    // Wraps the lab's completion to take T1 on entry and T2 after it returns. Everything the lab
    // does with the answer inside done falls between the two.
    mainView_->evaluateForText(script, [this, done = std::move(done)](bool ok, talvo::platform::SharedText answer) {
      // Counts the first answer of a tick under way. Answers that come outside a tick go to the
      // lab untimed.
      const bool timed = ticking_ && !tick_.sawAnswer;
      if (timed) {
        tick_.answered = Stamp::now();
        tick_.sawAnswer = true;
        if (!ok) fail("the tick script failed");
        std::string& kept = answers_[mode_];
        // Keeps one text per mode for the bare parsers in report. The copy falls after T1, but the
        // first tick of each mode is a warm-up, so it is in no recorded figure. It must come
        // before answer is moved into done.
        if (kept.empty()) kept = answer.view();
      }
      done(ok, std::move(answer));
      if (timed) tick_.handedOver = Stamp::now();
    });
  }
  // Compares the whole address, so the lab's view can open the benchmark's own page and nothing
  // else.
  bool allowLabNavigation(const talvo::platform::NavigationAction& action, const std::string&) override {
    return action.url == labURL_;
  }

  // WebViewDelegate: the main view.
  bool allowNavigation(WebView&, const talvo::platform::NavigationAction&) override { return true; }
  bool allowResponse(WebView&, bool) override { return true; }
  void newWindowRequested(WebView&, const talvo::platform::NavigationAction&) override {}
  void loadStarted(WebView&) override {}
  void loadCommitted(WebView&) override {}
  void loadFinished(WebView&) override { mainLoaded(); }
  void loadFailedBeforeCommit(WebView&, bool) override { fail("the main page did not load"); }
  void webProcessTerminated(WebView&) override { fail("the main view's web process ended"); }
  void pageMessage(WebView&, const std::string&, const talvo::FrameFacts&, talvo::platform::SharedText) override {}

 private:
  // The windows' requests are ignored: the run ends through finish, not by closing the main
  // window.
  class IgnoredWindow final : public talvo::platform::WindowDelegate {
    void closeRequested(talvo::platform::Window&) override {}
    void didExitFullScreen(talvo::platform::Window&) override {}
  };

  void mainLoaded() {
    // A second load of the main page must not build a second lab in the middle of a run.
    if (lab_) return;
    talvo::platform::Platform& p = *platform_;
    // The roles come from the wrapper, and this is how the lab gets the inert timer and the
    // watched view.
    const talvo::PerformanceLab::Roles roles{p.mainThread(), p, p, p.processProbe(), p, p, p.processRunner()};
    lab_ = std::make_unique<talvo::PerformanceLab>(roles, *this, (root_ / "resources").string(),
                                                   (root_ / "data").string());
    lab_->applyLabEnabled(true);
    // Checked at once; otherwise the run would wait for a lab page that never loads until the
    // stall timer ends it.
    if (!lab_->enabled()) fail("the lab did not switch on");
  }

  void labLoaded() {
    // A later load of the lab page must not lengthen the plan or start a second chain of ticks.
    if (!plan_.empty()) return;
    for (int i = 0; i < kWarmUpBig; ++i) plan_.push_back({Mode::Live, false});
    for (int i = 0; i < kWarmUpBig; ++i) plan_.push_back({Mode::Report, false});
    for (int i = 0; i < kWarmUpSmall; ++i) plan_.push_back({Mode::Small, false});
    // Whole division, so rounds must be at least 1. The defaults give 200 / 8 = 25 small ticks a
    // round and 24 + 8 * 27 = 240 steps in all; --small 3 is raised to one a round, 8 in total.
    // The report prints the number really measured.
    const int smallPerRound = std::max(1, options_.small / options_.rounds);
    for (int round = 0; round < options_.rounds; ++round) {
      // The two big kinds swap places every round, so that neither one always follows the small
      // ticks.
      plan_.push_back({round % 2 == 0 ? Mode::Live : Mode::Report, true});
      plan_.push_back({round % 2 == 0 ? Mode::Report : Mode::Live, true});
      for (int i = 0; i < smallPerRound; ++i) plan_.push_back({Mode::Small, true});
    }
    // Starts the first tick from the main loop, once the load callback has returned, rather than
    // inside it.
    g_idle_add_full(G_PRIORITY_HIGH, onNextTick, this, nullptr);
  }

  // Starts the step at next_, or closes the run when none is left. labMessage moves next_ on when
  // the step's result has been accepted.
  void nextTick() {
    if (finished_) return;
    if (next_ == plan_.size()) {
      ticking_ = false;
      report();
      finish();
      return;
    }
    const Step& step = plan_[next_];
    // The page is told about a mode only when it changes. mode_ must follow what the page was
    // told, since labMessage uses it to choose the expected sample count and the figures to fill.
    if (step.mode != mode_) {
      mode_ = step.mode;
      // Set before the tick, outside its timing.
      mainView_->evaluate(std::string("window.benchMode = '") + modeName(mode_) + "'", {});
    }
    tick_ = Tick();
    ticking_ = true;
    // Raised once per poll, as the page raises its seq once per tick call. A tick that was lost or
    // ran twice shows up as a mismatch in labMessage.
    ++expectedSeq_;
    armStall();
    // Taken last, so the mode change and the timer handling stay out of the tick.
    tick_.start = Stamp::now();
    lab_->pollLab();
    // With no tick pending nothing would ever report back, so this fails now rather than after the
    // stall limit.
    if (!lab_->pollPending()) fail("the tick did not start");
  }

  // Reached from inside the lab's completion, when it evaluates the render script. It proves that
  // the hand-off took place before T2 is taken.
  void renderHandedOver() {
    if (ticking_) tick_.sawHandOver = true;
  }

  void labMessage(const std::string& handler, const std::string& body) {
    // Messages that arrive between ticks, after the end or for another handler are not the result
    // being waited for.
    if (finished_ || !ticking_ || handler != talvo::kLabCommandHandler) return;
    // Taken before the message is parsed, so the checks below do not count as tick time.
    const Stamp rendered = Stamp::now();
    const std::optional<Json> message = talvo::parseJson(body);
    const Json* seq = message ? talvo::member(*message, "seq") : nullptr;
    const Json* count = message ? talvo::member(*message, "samples") : nullptr;
    const Json* local = message ? talvo::member(*message, "local") : nullptr;
    // Also rejects a body that is not JSON or has no whole-number seq: the pointer is then null or
    // the type test fails.
    if (!seq || !seq->is_number_integer() || seq->get<long>() != expectedSeq_) {
      fail("the lab page reported tick " + (seq ? seq->dump() : std::string("?")) + ", expected " +
           std::to_string(expectedSeq_));
      return;
    }
    // A missing or odd count becomes -1, which matches neither 0 nor 660 and so fails the check.
    const long samples = count && count->is_number_integer() ? count->get<long>() : -1;
    if (samples != (mode_ == Mode::Small ? 0 : 660) || !local || *local != true || !tick_.sawAnswer ||
        !tick_.sawHandOver) {
      fail(std::string("the lab page did not get the whole ") + modeName(mode_) + " payload");
      return;
    }
    tick_.rendered = rendered;
    // Closes the tick, so a repeated message for it is ignored.
    ticking_ = false;
    // Warm-up ticks pass the same checks as the others but leave no figures.
    if (plan_[next_].measured) {
      Figures& f = figures_[mode_];
      f.wall.push_back(millis(tick_.start, tick_.rendered));
      f.mainCpu.push_back(cpuMillis(tick_.start, tick_.rendered));
      f.beforeCpu.push_back(cpuMillis(tick_.start, tick_.answered));
      f.segment.push_back(millis(tick_.answered, tick_.handedOver));
      f.segmentCpu.push_back(cpuMillis(tick_.answered, tick_.handedOver));
      f.afterCpu.push_back(cpuMillis(tick_.handedOver, tick_.rendered));
    }
    ++next_;
    // Goes through the main loop because WatchedDelegate hands this message to the lab only after
    // the hook returns; a tick begun right here would run ahead of that.
    g_idle_add_full(G_PRIORITY_HIGH, onNextTick, this, nullptr);
  }

  struct Bare {
    double simdjson = 0;  // ms, median
    double nlohmann = 0;
  };

  // simdjson parse + minify and nlohmann parse + dump of text, alternated.
  static Bare bare(const std::string& text, std::size_t& sink) {
    // Shared by the rounds, so its buffers are reused. element refers to the parser's memory and
    // is written out before the next parse.
    simdjson::dom::parser parser;
    // The two parsers take turns within a round, so a change in the machine's load touches both.
    std::vector<double> fast, plain;
    for (int i = 0; i < kBareRounds; ++i) {
      Clock::time_point start = Clock::now();
      simdjson::dom::element element;
      if (parser.parse(text).get(element) == simdjson::SUCCESS) sink += simdjson::minify(element).size();
      fast.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      start = Clock::now();
      // Json::parse builds a full document and throws on malformed text, whereas a failed simdjson
      // parse would merely add nothing to sink.
      sink += Json::parse(text).dump().size();
      plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return {median(fast), median(plain)};
  }

  // Prints the median with the extremes, so values must hold at least one entry.
  static void line(const char* what, const std::vector<double>& values, const char* unit = "ms") {
    std::printf("  %-52s %8.2f %s (min %.2f, max %.2f)\n", what, median(values), unit, lowest(values),
                highest(values));
  }

  // Called by nextTick once the plan is used up, so both big modes and the small one have figures
  // and an answer text by then. The bare parsers run here, after all ticks, and take no time from
  // them.
  void report() {
    std::size_t sink = 0;
    std::printf("lab tick: %d big ticks of each kind, %zu small ticks; medians over ticks\n", options_.rounds,
                figures_[Mode::Small].wall.size());
    for (Mode mode : {Mode::Live, Mode::Report}) {
      const Figures& f = figures_[mode];
      // Parses the text the completion really received, seq included, so the ratios compare work
      // on the same bytes.
      const Bare base = bare(answers_[mode], sink);
      std::printf("%s payload: answer of %zu bytes%s\n", modeName(mode), answers_[mode].size(),
                  mode == Mode::Report ? ", a valid 660-sample report" : ", no report");
      line("wall, pollLab until the lab page has it", f.wall);
      line("main-thread CPU, whole tick", f.mainCpu);
      line("  of which before the completion (the answer arriving)", f.beforeCpu);
      line("  of which the completion up to the render hand-off", f.segmentCpu);
      line("  of which after the hand-off", f.afterCpu);
      line("completion up to the render hand-off, wall", f.segment);
      std::printf("  bare simdjson parse + minify %.2f ms, nlohmann parse + dump %.2f ms\n", base.simdjson,
                  base.nlohmann);
      // Medians divided by the bare median: a completion of 6 ms beside a bare pass of 1.5 ms
      // prints 4.0.
      std::printf("  ratio to simdjson (goal <= 3): main-thread CPU %.1f, completion %.1f, wall %.1f\n",
                  median(f.mainCpu) / base.simdjson, median(f.segment) / base.simdjson,
                  median(f.wall) / base.simdjson);
      std::printf("  ratio to nlohmann:             main-thread CPU %.1f, completion %.1f, wall %.1f\n",
                  median(f.mainCpu) / base.nlohmann, median(f.segment) / base.nlohmann,
                  median(f.wall) / base.nlohmann);
    }
    const Figures& s = figures_[Mode::Small];
    std::printf("small payload: answer of %zu bytes\n", answers_[Mode::Small].size());
    line("wall, pollLab until the lab page has it", s.wall);
    line("main-thread CPU, whole tick (goal < 1 ms)", s.mainCpu);
    line("completion up to the render hand-off, wall", s.segment);
    // The use of sink keeps the bare passes from being optimised away; a zero means they produced
    // nothing and fails the run.
    if (sink == 0) status_ = 1;
  }

  // Replaces the running timer, so at most one is pending and the limit counts from the latest
  // call.
  void armStall() {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    stallTimer_ = g_timeout_add_seconds(kStallSeconds, onStall, this);
  }

  // The first failure is the one reported: finish sets finished_, and later calls return at once.
  // Callers still have to return by themselves, since this does not stop them.
  void fail(const std::string& why) {
    if (finished_) return;
    std::fprintf(stderr, "lab tick benchmark failed: %s\n", why.c_str());
    status_ = 1;
    finish();
  }

  // Used for success and failure alike. Once finished_ is set, ticks and messages already queued
  // do nothing.
  void finish() {
    finished_ = true;
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    // Clearing the id keeps the destructor from removing the same source again.
    stallTimer_ = 0;
    // The lab's window belongs to the application and would keep it running.
    g_application_quit(G_APPLICATION(application_));
  }

  static gboolean onNextTick(gpointer data) {
    static_cast<Bench*>(data)->nextTick();
    // One call queues one tick. Keeping the source would call nextTick again on every idle pass,
    // while a tick is still under way.
    return G_SOURCE_REMOVE;
  }

  static gboolean onStall(gpointer data) {
    auto* self = static_cast<Bench*>(data);
    // The source ends when this function returns, so its id is forgotten first and finish does not
    // try to remove it.
    self->stallTimer_ = 0;
    self->fail(std::string("no progress in ") + std::to_string(kStallSeconds) + " s (step " +
               std::to_string(self->next_) + " of " + std::to_string(self->plan_.size()) + ")");
    return G_SOURCE_REMOVE;
  }

  // A warm-up tick has measured false: it is checked like the others but not recorded.
  struct Step {
    Mode mode;
    bool measured;
  };

  GtkApplication* application_;
  const Options options_;
  const fs::path root_;
  std::string labURL_;
  IgnoredWindow windowDelegate_;
  // Declared in order of dependence, so that implicit destruction, which runs backwards, would
  // also take the lab first and the real platform last.
  std::unique_ptr<talvo::platform::gtk::GtkPlatform> real_;
  std::unique_ptr<BenchPlatform> platform_;
  std::unique_ptr<WebView> mainView_;
  std::unique_ptr<talvo::platform::Window> mainWindow_;
  std::unique_ptr<talvo::PerformanceLab> lab_;
  std::vector<Step> plan_;
  std::size_t next_ = 0;
  // Must start as the mode the main page starts in.
  Mode mode_ = Mode::Small;
  // The number of polls so far, and so the seq the next report must carry.
  long expectedSeq_ = 0;
  // True from just before a poll until its report is accepted. Answers, hand-offs and page
  // messages count for the tick only during that time.
  bool ticking_ = false;
  Tick tick_;
  std::map<Mode, Figures> figures_;
  std::map<Mode, std::string> answers_;  // the first answer text of each kind
  guint stallTimer_ = 0;
  bool finished_ = false;
  int status_ = 0;
};

// GApplication emits activate from inside g_application_run, so start finds GTK ready for making
// views.
void onActivate(GApplication*, gpointer data) { static_cast<Bench*>(data)->start(); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "%s\nusage: talvo_bench_lab_tick [--rounds R] [--small S]\n", error.c_str());
    // Status 2 marks wrong arguments; a benchmark that failed or could not make its folder returns
    // 1.
    return 2;
  }
  char pattern[] = "/tmp/talvo-bench-lab-tick-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  // Read after mkdtemp, which has replaced the X's in pattern with the real name.
  const fs::path root = pattern;
  // Non-unique, because GApplication would otherwise pass the activation to a process already
  // running under this id, and nothing would be measured here.
  GtkApplication* application = gtk_application_new("com.talvo.zudud111.bench.labtick", G_APPLICATION_NON_UNIQUE);
  int status = 0;
  {
    // The block ends Bench before the application it points to is released.
    Bench bench(application, options, root);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &bench);
    // Gets no arguments: the options were parsed above, and GApplication would try to interpret
    // them itself.
    const int run = g_application_run(G_APPLICATION(application), 0, nullptr);
    // After the main loop has ended no callback is running, so the lab and the views can be
    // destroyed here; within finish they might still be on the call stack.
    bench.stop();
    // An error from GApplication itself takes precedence over the benchmark's own status.
    status = run != 0 ? run : bench.status();
  }
  g_object_unref(application);
  std::error_code ignored;
  // With an error_code a failed clean-up does not throw, and the exit status stays that of the
  // benchmark.
  fs::remove_all(root, ignored);
  return status;
}
