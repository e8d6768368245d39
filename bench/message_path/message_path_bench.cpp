// The page-message path with the real WebKitGTK parts, measured in one run:
//
//  (a) bridge: the main web view made by the GTK backend, whose pages post
//      through the page bridge's web extension; the native side is the
//      backend's user-message handler (reading the message) and then what the
//      dispatcher does first with every message: parse, gate, and here count
//      the body's "data" bytes;
//  (b) baseline: a bare WebKitWebView with a handler in the default world;
//      the native side converts the posted object with jsc_value_to_json and
//      counts the text's bytes.
//
// Both views load the same page (load_html with the home URL as base URI, so
// the bridge's frame facts read the trusted home URL). On request the page
// posts N messages {"type": "benchCount", "data": <32 KiB as base64>} in
// batches, yielding between batches through a MessageChannel. A round lasts
// from the request until the native side has counted the N-th message. The
// rounds alternate between the two paths; the median round of each is
// printed, with the ratio (a)/(b) and the mean main-thread time per message
// inside the handler signal (emission hook to the last handler; for (a), whose
// handler ends the emission, to the end of the delegate's call).
//
//   talvo_bench_message_path [--messages N] [--rounds R] [--batch B]
//
// Needs a display and a session bus; run.sh in this folder provides both.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "bench/support/bench_support.h"
#include "bridge/gate.h"
#include "bridge/message.h"
#include "build_settings.h"
#include "platform/gtk/gtk_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvo::platform::WebView;

constexpr const char* kBaseURI = "https://localhost/trial/1.1.1/preview";
constexpr const char* kHandler = "talvoMac";
constexpr std::size_t kChunkBytes = 32768;  // one file chunk; 43,692 characters as base64
constexpr int kWarmUpMessages = 300;
constexpr guint kStallSeconds = 120;

struct Options {
  int messages = 4800;
  int rounds = 5;
  int batch = 100;
  int baselineOnly = 0;  // 1: only path (b), for a baseline beside another benchmark
};

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  return talvo::bench::parseCountOptions(
      argc, argv, {{"--messages", &options.messages},
                  {"--rounds", &options.rounds},
                  {"--batch", &options.batch},
                  {"--baseline-only", &options.baselineOnly}},
      error);
}

// 32 KiB of pseudo-random bytes as base64, like the data of a file chunk.
std::string chunkData() {
  std::mt19937 random(20261216);
  std::vector<guchar> bytes(kChunkBytes);
  for (guchar& byte : bytes) byte = static_cast<guchar>(random());
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string data(text);
  g_free(text);
  return data;
}

// The same page for both views. benchRun(count, batch) posts count messages,
// batch at a time, and yields to the page's event loop between batches. Each
// message carries a string of its own, as a sender's chunks do (the chunk
// rotated by the message's number: the same length, a new string), so that
// neither path gains from WebKit caching facts about one reused string.
std::string pageHTML(const std::string& data) {
  return std::string(R"html(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Banco de mensajes</title></head>
<body>
<script>
'use strict';
const data = ')html") +
         data + std::string(R"html(';
const chunk = function (n) {
  const k = 1 + n % (data.length - 1);
  return data.slice(k) + data.slice(0, k);
};
window.benchReplies = 0;
window.talvoFileResult = function () { window.benchReplies += 1; };
window.benchRun = function (count, batch) {
  const channel = new MessageChannel();
  let sent = 0;
  const step = function () {
    const end = Math.min(count, sent + batch);
    for (; sent < end; ++sent) {
      window.webkit.messageHandlers.)html") +
         kHandler + R"html(.postMessage({type: 'benchCount', data: chunk(sent)});
    }
    if (sent < count) channel.port2.postMessage(null);
  };
  channel.port1.onmessage = step;
  step();
};
</script>
</body></html>
)html";
}

enum class Path { Bridge, Baseline };

// What one round counts. Main thread.
struct Tally {
  long expected = 0;
  long counted = 0;
  long refused = 0;
  std::uint64_t bytes = 0;
  double handlerSeconds = 0;
  double handlerCpuSeconds = 0;  // the main thread's CPU time in the same span
  double dispatcherSeconds = 0;  // of which in parse, gate and count
  double treeCpuStart = 0;       // this process and its web processes, at the round's start
  bool closed = false;  // the round's end has been handled
  Clock::time_point start;
  Clock::time_point end;
};

struct Round {
  double seconds = 0;
  double handlerSeconds = 0;
  double handlerCpuSeconds = 0;
  double dispatcherSeconds = 0;
  double treeCpuSeconds = 0;
  long messages = 0;
  std::uint64_t bytes = 0;
};

// Runs the whole benchmark on the GTK main loop: builds both views, waits for
// both pages, runs the planned rounds one after another and prints the
// result. All state is owned by the main thread.
class Bench final : public talvo::platform::WebViewDelegate {
 public:
  Bench(GtkApplication* application, Options options)
      : application_(application),
        options_(options),
        data_(chunkData()),
        expectedBaselineBytes_(talvo::Json({{"type", "benchCount"}, {"data", data_}}).dump().size()) {}

  ~Bench() override {
    if (loadTimer_ != 0) g_source_remove(loadTimer_);
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    if (emissionHook_ != 0) g_signal_remove_emission_hook(messageSignal_, emissionHook_);
    if (userMessageHook_ != 0) g_signal_remove_emission_hook(userMessageSignal_, userMessageHook_);
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    if (baselineManager_) g_object_unref(baselineManager_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  int status() const { return status_; }

  void start() {
    g_application_hold(G_APPLICATION(application_));
    platform_ = std::make_unique<talvo::platform::gtk::GtkPlatform>(application_, std::vector<std::string>{},
                                                                    std::string(), TALVO_WEB_EXTENSION_DIR, true);
    talvo::platform::WebViewConfig config;
    config.messageHandlers = {kHandler};
    config.persistentData = false;
    bridgeViewOwned_ = platform_->createWebView(config, *this);
    bridgeView_ = bridgeViewOwned_.get();
    auto* bridgeWidget = dynamic_cast<talvo::platform::gtk::WebKitView*>(bridgeView_);
    if (!bridgeWidget) {
      fail("the backend did not make a WebKit view");
      return;
    }
    bridgeWebView_ = WEBKIT_WEB_VIEW(bridgeWidget->widget());

    // The baseline's web process runs in WebKit's sandbox too, as the
    // application's do.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    baselineManager_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(baselineManager_, kHandler);
    baselineWebView_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", baselineManager_, nullptr));
    const std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(baselineManager_, signal.c_str(), G_CALLBACK(onBaselineMessage), this);
    g_signal_connect(baselineWebView_, "load-changed", G_CALLBACK(onBaselineLoadChanged), this);
    g_signal_connect(baselineWebView_, "load-failed", G_CALLBACK(onBaselineLoadFailed), this);

    // Timing: the emission hook runs before every handler of the signal, the
    // handler connected last (after) runs once the others have finished. The
    // bridge's handler answers that it handled the message, which ends the
    // emission: its end is the end of pageMessage.
    messageSignal_ = g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    emissionHook_ = g_signal_add_emission_hook(messageSignal_, 0, onEmission, this, nullptr);
    userMessageSignal_ = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
    userMessageHook_ = g_signal_add_emission_hook(userMessageSignal_, 0, onEmission, this, nullptr);
    g_signal_connect_after(baselineManager_, signal.c_str(), G_CALLBACK(onHandled), this);

    showInWindow(GTK_WIDGET(bridgeWebView_), "(a) puente");
    showInWindow(GTK_WIDGET(baselineWebView_), "(b) base");

    const std::string html = pageHTML(data_);
    webkit_web_view_load_html(bridgeWebView_, html.c_str(), kBaseURI);
    webkit_web_view_load_html(baselineWebView_, html.c_str(), kBaseURI);
    loadTimer_ = g_timeout_add_seconds(kStallSeconds, onLoadStall, this);
  }

  // WebViewDelegate: the bridge view's callbacks.
  bool allowNavigation(WebView&, const talvo::platform::NavigationAction&) override { return true; }
  bool allowResponse(WebView&, bool) override { return true; }
  void loadStarted(WebView&) override {}
  void loadCommitted(WebView&) override {}
  void loadFinished(WebView&) override { pageReady(); }
  void loadFailedBeforeCommit(WebView&, bool) override { fail("the bridge view's page did not load"); }
  void newWindowRequested(WebView&, const talvo::platform::NavigationAction&) override {}
  void webProcessTerminated(WebView&) override { fail("the bridge view's web process ended"); }

  void pageMessage(WebView& view, const std::string& handler, const talvo::FrameFacts& frame,
                   talvo::platform::SharedText bodyJSON) override {
    const Clock::time_point start = Clock::now();
    const std::optional<std::size_t> bytes = bridgedDataBytes(view, handler, frame, bodyJSON.view());
    count(Path::Bridge, bytes == data_.size(), bytes.value_or(0));
    tally_.dispatcherSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    handled(Path::Bridge);
  }

 private:
  struct Step {
    Path path;
    int messages;
    bool measured;
  };

  // What the dispatcher does first with a bridged message: gate the frame,
  // parse, gate the body; then the size of the body's "data". Empty when the
  // message does not pass.
  std::optional<std::size_t> bridgedDataBytes(const WebView& view, const std::string& handler,
                                              const talvo::FrameFacts& frame, std::string_view bodyJSON) const {
    if (handler != kHandler) return std::nullopt;
    if (!talvo::pageFramePassesGate(frame, &view == bridgeView_, view.currentURL(), talvo::settings::kServiceHost)) {
      return std::nullopt;
    }
    const std::optional<talvo::Json> body = talvo::parseJson(bodyJSON);
    if (!body || !talvo::pageBodyPassesGate(*body)) return std::nullopt;
    const std::string* data = talvo::stringMember(*body, "data");
    if (!data) return std::nullopt;
    return data->size();
  }

  void showInWindow(GtkWidget* view, const char* title) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    windows_.push_back(window);
  }

  void pageReady() {
    if (++pagesReady_ != 2) return;
    loadsDone_ = true;
    const bool both = options_.baselineOnly == 0;
    if (both) plan_.push_back({Path::Bridge, kWarmUpMessages, false});
    plan_.push_back({Path::Baseline, kWarmUpMessages, false});
    for (int round = 0; round < options_.rounds; ++round) {
      const Path first = round % 2 == 0 || !both ? Path::Baseline : Path::Bridge;
      const Path second = first == Path::Bridge ? Path::Baseline : Path::Bridge;
      plan_.push_back({first, options_.messages, true});
      if (both) plan_.push_back({second, options_.messages, true});
    }
    g_idle_add(onNextStep, this);
  }

  void runStep() {
    if (finished_) return;
    if (nextStep_ == plan_.size()) {
      if (options_.baselineOnly == 0) {
        startReplies();
        return;
      }
      report();
      finish();
      return;
    }
    const Step& step = plan_[nextStep_];
    tally_ = Tally();
    tally_.expected = step.messages;
    active_ = step.path;
    stallTimer_ = g_timeout_add_seconds(kStallSeconds, onRoundStall, this);
    const std::string script =
        "window.benchRun(" + std::to_string(step.messages) + ", " + std::to_string(options_.batch) + ");";
    tally_.treeCpuStart = talvo::bench::treeCpuSeconds();
    tally_.start = Clock::now();
    webkit_web_view_evaluate_javascript(step.path == Path::Bridge ? bridgeWebView_ : baselineWebView_,
                                        script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void count(Path path, bool ok, std::size_t bytes) {
    if (finished_ || path != active_ || tally_.counted + tally_.refused >= tally_.expected) {
      ++stray_;
      return;
    }
    if (ok) {
      ++tally_.counted;
      tally_.bytes += bytes;
    } else {
      ++tally_.refused;
    }
    if (tally_.counted + tally_.refused == tally_.expected) tally_.end = Clock::now();
  }

  // After the last handler of the last message of a round: the round ends.
  void handled(Path path) {
    const double cpuSeconds = talvo::bench::threadCpuSeconds() - emissionCpuStart_;
    const double seconds = std::chrono::duration<double>(Clock::now() - emissionStart_).count();
    if (finished_ || path != active_ || tally_.closed) return;
    tally_.handlerSeconds += seconds;
    tally_.handlerCpuSeconds += cpuSeconds;
    if (tally_.counted + tally_.refused < tally_.expected) return;
    tally_.closed = true;
    g_source_remove(stallTimer_);
    stallTimer_ = 0;
    const Step& step = plan_[nextStep_++];
    if (tally_.refused > 0) {
      fail(std::to_string(tally_.refused) + " of " + std::to_string(tally_.expected) + " messages of path " +
           name(step.path) + " were refused");
      return;
    }
    if (step.measured) {
      rounds(step.path).push_back({std::chrono::duration<double>(tally_.end - tally_.start).count(),
                                   tally_.handlerSeconds, tally_.handlerCpuSeconds, tally_.dispatcherSeconds,
                                   talvo::bench::treeCpuSeconds() - tally_.treeCpuStart, tally_.counted,
                                   tally_.bytes});
    }
    g_idle_add(onNextStep, this);
  }

  std::vector<Round>& rounds(Path path) { return path == Path::Bridge ? bridgeRounds_ : baselineRounds_; }
  static const char* name(Path path) { return path == Path::Bridge ? "(a)" : "(b)"; }

  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  struct Summary {
    double seconds = 0;           // median round
    double megabytes = 0;         // counted per round (all rounds count the same)
    double handlerMicros = 0;     // mean per message over all measured rounds
    double handlerCpuMicros = 0;  // the same in main-thread CPU time
    double dispatcherMicros = 0;  // the same for parse, gate and count alone
    double treeCpuMicros = 0;     // CPU per message of all the processes together
  };

  Summary summarise(Path path) {
    std::vector<double> seconds;
    double handler = 0;
    double handlerCpu = 0;
    double dispatcher = 0;
    double treeCpu = 0;
    long messages = 0;
    for (const Round& round : rounds(path)) {
      seconds.push_back(round.seconds);
      handler += round.handlerSeconds;
      handlerCpu += round.handlerCpuSeconds;
      dispatcher += round.dispatcherSeconds;
      treeCpu += round.treeCpuSeconds;
      messages += round.messages;
    }
    const double perMessage = 1e6 / static_cast<double>(messages);
    return {median(seconds), static_cast<double>(rounds(path).front().bytes) / 1e6, handler * perMessage,
            handlerCpu * perMessage, dispatcher * perMessage, treeCpu * perMessage};
  }

  void report() {
    const Summary baseline = summarise(Path::Baseline);
    const double n = options_.messages;
    std::printf("message path: %d messages of %zu data characters per round, %d rounds per path, batch %d\n",
                options_.messages, data_.size(), options_.rounds, options_.batch);
    if (options_.baselineOnly != 0) {
      std::printf("(b) default-world handler: %6.0f messages/s %6.1f MB/s  all processes %.0f us CPU/message\n",
                  n / baseline.seconds, baseline.megabytes / baseline.seconds, baseline.treeCpuMicros);
      return;
    }
    const Summary bridge = summarise(Path::Bridge);
    std::printf("(a) bridge + parse + gate: %6.0f messages/s %6.1f MB/s  native %6.1f us/message "
                "(CPU %.1f; goal <= 30 us)  all processes %.0f us CPU/message\n",
                n / bridge.seconds, bridge.megabytes / bridge.seconds, bridge.handlerMicros, bridge.handlerCpuMicros,
                bridge.treeCpuMicros);
    std::printf("    of which parse + gate + count %.1f us, reading the message and signal %.1f us\n",
                bridge.dispatcherMicros, bridge.handlerMicros - bridge.dispatcherMicros);
    std::printf("(b) default-world handler: %6.0f messages/s %6.1f MB/s  native %6.1f us/message (CPU %.1f)  "
                "all processes %.0f us CPU/message\n",
                n / baseline.seconds, baseline.megabytes / baseline.seconds, baseline.handlerMicros,
                baseline.handlerCpuMicros, baseline.treeCpuMicros);
    std::printf("ratio (a)/(b) throughput: %.2f (goal >= 0.8)\n", baseline.seconds / bridge.seconds);
    std::printf("(c) chunk replies evaluated in the page: %.1f us/reply (%d, issued at once)\n",
                repliesSeconds_ * 1e6 / n, options_.messages);
    std::printf("rounds (s):");
    for (Path path : {Path::Bridge, Path::Baseline}) {
      std::printf(" %s", name(path));
      for (const Round& round : rounds(path)) std::printf(" %.3f", round.seconds);
    }
    std::printf("\n");
    if (stray_ > 0) {
      std::printf("%ld messages arrived outside their round\n", stray_);
      status_ = 1;
    }
  }

  // The answer to a file chunk, as the application sends it: a fresh script
  // per reply through the backend's evaluate, "window.talvoFileResult?.(" +
  // JSON + ")". Timed from the first request to the last completion.
  void startReplies() {
    repliesStart_ = Clock::now();
    const int count = options_.messages;
    for (int n = 0; n < count; ++n) {
      const std::string script = "window.talvoFileResult?.({\"ok\":true,\"received\":" +
                                 std::to_string((n + 1) * kChunkBytes) + ",\"requestId\":\"fileChunk-mj8k2x1q-" +
                                 std::to_string(n) + "\"})";
      bridgeView_->evaluate(script, [this, count](bool ok, long) {
        if (!ok) {
          fail("a reply script failed");
          return;
        }
        if (++repliesDone_ < count) return;
        repliesSeconds_ = std::chrono::duration<double>(Clock::now() - repliesStart_).count();
        report();
        finish();
      });
    }
  }

  void fail(const std::string& why) {
    if (finished_) return;
    std::fprintf(stderr, "message path benchmark failed: %s\n", why.c_str());
    status_ = 1;
    finish();
  }

  void finish() {
    finished_ = true;
    g_application_release(G_APPLICATION(application_));
  }

  static gboolean onEmission(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
    auto* self = static_cast<Bench*>(data);
    self->emissionStart_ = Clock::now();
    self->emissionCpuStart_ = talvo::bench::threadCpuSeconds();
    return TRUE;
  }

  static void onHandled(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    static_cast<Bench*>(data)->handled(Path::Baseline);
  }

  static void onBaselineMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Bench*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
    const std::size_t bytes = json ? std::strlen(json) : 0;
    g_free(json);
    // The text is {"type":...,"data":...}: its length tells the data's.
    const bool whole = bytes == self->expectedBaselineBytes_;
    self->count(Path::Baseline, whole, whole ? self->data_.size() : 0);
  }

  static void onBaselineLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Bench*>(data);
    if (event == WEBKIT_LOAD_FINISHED && !self->baselineFailed_) self->pageReady();
  }

  static gboolean onBaselineLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<Bench*>(data);
    self->baselineFailed_ = true;
    self->fail(std::string("the baseline page did not load: ") + (error ? error->message : "?"));
    return TRUE;
  }

  static gboolean onNextStep(gpointer data) {
    static_cast<Bench*>(data)->runStep();
    return G_SOURCE_REMOVE;
  }

  static gboolean onLoadStall(gpointer data) {
    auto* self = static_cast<Bench*>(data);
    self->loadTimer_ = 0;
    if (!self->loadsDone_) self->fail("the pages did not load");
    return G_SOURCE_REMOVE;
  }

  static gboolean onRoundStall(gpointer data) {
    auto* self = static_cast<Bench*>(data);
    self->stallTimer_ = 0;
    self->fail(std::string("path ") + name(self->active_) + " counted " + std::to_string(self->tally_.counted) +
               " of " + std::to_string(self->tally_.expected) + " messages in " + std::to_string(kStallSeconds) +
               " s");
    return G_SOURCE_REMOVE;
  }

  GtkApplication* application_;
  const Options options_;
  const std::string data_;
  const std::size_t expectedBaselineBytes_;
  std::unique_ptr<talvo::platform::gtk::GtkPlatform> platform_;
  std::unique_ptr<WebView> bridgeViewOwned_;
  WebView* bridgeView_ = nullptr;
  WebKitWebView* bridgeWebView_ = nullptr;
  WebKitUserContentManager* baselineManager_ = nullptr;    // one reference
  WebKitWebView* baselineWebView_ = nullptr;               // owned by its window
  std::vector<GtkWidget*> windows_;
  guint messageSignal_ = 0;
  gulong emissionHook_ = 0;
  guint userMessageSignal_ = 0;
  gulong userMessageHook_ = 0;
  guint loadTimer_ = 0;   // until both pages have loaded
  guint stallTimer_ = 0;  // while a round runs
  Clock::time_point emissionStart_;
  double emissionCpuStart_ = 0;
  int pagesReady_ = 0;
  bool loadsDone_ = false;
  bool baselineFailed_ = false;
  std::vector<Step> plan_;
  std::size_t nextStep_ = 0;
  Path active_ = Path::Bridge;
  Tally tally_;
  std::vector<Round> bridgeRounds_;
  std::vector<Round> baselineRounds_;
  long stray_ = 0;
  Clock::time_point repliesStart_;
  int repliesDone_ = 0;
  double repliesSeconds_ = 0;
  bool finished_ = false;
  int status_ = 0;
};

void onActivate(GApplication*, gpointer data) { static_cast<Bench*>(data)->start(); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "%s\nusage: talvo_bench_message_path [--messages N] [--rounds R] [--batch B]\n",
                 error.c_str());
    return 2;
  }
  GtkApplication* application =
      gtk_application_new("com.talvo.zudud111.bench.messagepath", G_APPLICATION_NON_UNIQUE);
  int status = 0;
  {
    Bench bench(application, options);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &bench);
    const int run = g_application_run(G_APPLICATION(application), 0, nullptr);
    status = run != 0 ? run : bench.status();
  }
  g_object_unref(application);
  return status;
}
