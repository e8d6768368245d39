// The file-send protocol's own limit: the page's sender doing all of its
// work, with nothing behind the messages but a bare WebKitGTK handler.
//
// A bare WebKitWebView (sandbox on, as the application runs its views) runs
// the build's copy of native-ui-bootstrap.js as a user script, with its lookup
// of the native handler pointed at a page shim. The shim posts every message,
// one-way, to a bare default-world script message handler, which turns each
// into JSON text (jsc_value_to_json), and answers it in the page itself with
// the reply the application would give, so that the sender never waits on the
// UI process. The page builds its file with the end-to-end test page's own
// builder (devservice/www/e2e/files.js) from --mib and --seed, and
// window.TalvoFiles.send sends it. A warm-up send of --warm-up-mib comes
// first, so the hashing Worker has started and the page's code is compiled.
//
// Measured for the send: the time from the request to start it until the
// handler has counted its "fileFinish"; the main thread's and the whole
// process tree's CPU time over the same span; the tree's resident size at
// rest (median over 3 s after the file is built) and at its peak (sampled
// every 100 ms by a thread of its own during the send).
//
//   talvo_bench_send_limit [--mib N] [--seed S] [--warm-up-mib W]
//
// Needs a display and a session bus (tests/sealed.py gives both).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBaseURI = "https://localhost/trial/1.1.1/preview";
constexpr const char* kHandler = "talvoSendLimit";
constexpr std::int64_t kPieceBytes = 32768;
constexpr std::int64_t kMiB = 1 << 20;
constexpr guint kStallSeconds = 600;
constexpr auto kRestSpan = std::chrono::seconds(3);
constexpr auto kSampleEvery = std::chrono::milliseconds(100);

struct Options {
  int mib = 256;
  int seed = 1;
  int warmUpMib = 16;
};

std::optional<std::string> readText(const char* path) {
  std::ifstream source(path, std::ios::binary);
  if (!source) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
}

// Replaces the one occurrence of from in text; false when it occurs any other
// number of times.
bool replaceOnce(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// The text from the line holding first up to the one holding end (not
// included); empty when either is missing.
std::string section(const std::string& text, std::string_view first, std::string_view end) {
  const std::size_t from = text.find(first);
  const std::size_t to = from == std::string::npos ? from : text.find(end, from);
  if (to == std::string::npos) return {};
  return text.substr(from, to - from);
}

// Posts each message to the bare handler, then answers it in the page, a task
// per reply, with what the application's file receiver puts in its reply.
constexpr const char* kShim = R"js((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.talvoSendLimit;
  const files = new Map();  // transfer id -> {name, bytes}
  const replies = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = function () { window.talvoFileResult?.(replies.shift()); };
  const decodedLength = function (data) {
    const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
    return data.length / 4 * 3 - padding;
  };
  const answer = function (body) {
    const reply = {requestId: body.requestId, ok: true};
    if (body.type === 'fileBegin') {
      files.set(body.id, {name: body.name, bytes: 0});
      reply.name = body.name;
    } else if (body.type === 'fileChunk') {
      const file = files.get(body.id);
      file.bytes += decodedLength(body.data);
      reply.bytes = file.bytes;
    } else if (body.type === 'fileFinish') {
      const file = files.get(body.id);
      files.delete(body.id);
      reply.name = file.name;
      reply.bytes = file.bytes;
      reply.path = '/tmp/talvo archivos/' + file.name;
    } else if (body.type === 'fileCancel') {
      files.delete(body.id);
    }
    replies.push(reply);
    channel.port2.postMessage(null);
  };
  window.talvoSendLimitBridge = Object.freeze({
    postMessage: function (body) {
      handler.postMessage(body);
      if (typeof body.requestId === 'string') answer(body);
    },
  });
  // The sender warns when it hashes on the page: that would be other work.
  const warn = console.warn;
  console.warn = function () {
    handler.postMessage({type: 'benchWarning', text: Array.from(arguments, String).join(' ')});
    return Reflect.apply(warn, console, arguments);
  };
})();
)js";

constexpr std::string_view kHandlerLookup = "return handlers && handlers.talvoMac;";
constexpr std::string_view kShimLookup = "return window.talvoSendLimitBridge;";
constexpr std::string_view kBuilderFirst = "  // The file's bytes:";
constexpr std::string_view kBuilderEnd = "  const held = new Map();";

std::string pageHTML(const std::string& builder) {
  return R"html(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Límite del envío</title></head>
<body>
<script>
(function () {
  'use strict';
)html" + builder +
         R"html(
  let kept = null;
  window.benchBuild = function (size, seed) {
    kept = patternBlob(size, seed);
    return kept.size;
  };
  window.benchSend = function (name) {
    const blob = kept;
    kept = null;
    window.TalvoFiles.send(blob, {name: name}).catch(function (error) {
      window.webkit.messageHandlers.talvoSendLimit.postMessage({type: 'benchFailed', text: String(error)});
    });
  };
})();
</script>
</body></html>
)html";
}

// Samples the process tree's resident size on a thread of its own until
// destroyed, keeping with each sample the thread's own CPU time so far (its
// reading of /proc is no part of the engine's cost). samples() may be called
// from any thread.
class ResidentSampler final {
 public:
  struct Sample {
    Clock::time_point when;
    std::map<std::string, double> mib;  // by process name
    double total = 0;
    double cpuSeconds = 0;  // the sampler's, when the sample was taken
  };

  ResidentSampler() : thread_([this] { run(); }) {}
  ~ResidentSampler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;

  std::vector<Sample> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      Sample sample{Clock::now(), talvo::bench::treeResidentMiBByName()};
      for (const auto& [name, mib] : sample.mib) sample.total += mib;
      sample.cpuSeconds = talvo::bench::threadCpuSeconds();
      lock.lock();
      samples_.push_back(std::move(sample));
      wake_.wait_for(lock, kSampleEvery, [this] { return stop_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;            // guarded by mutex_
  std::vector<Sample> samples_;  // guarded by mutex_
  std::thread thread_;           // last: starts once the rest is ready
};

// Runs on the GTK main loop: loads the page, sends the warm-up file, builds
// the measured one, rests, sends it and prints the result. All state but the
// sampler's belongs to the main thread.
class SendLimit final {
 public:
  SendLimit(GtkApplication* application, Options options, std::string page, std::string bootstrap)
      : application_(application), options_(options), page_(std::move(page)), bootstrap_(std::move(bootstrap)) {}

  ~SendLimit() {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    if (window_) gtk_widget_destroy(window_);
    if (manager_) g_object_unref(manager_);
  }
  SendLimit(const SendLimit&) = delete;
  SendLimit& operator=(const SendLimit&) = delete;

  int status() const { return status_; }

  void start() {
    g_application_hold(G_APPLICATION(application_));
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    manager_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager_, kHandler);
    for (const char* source : {kShim, bootstrap_.c_str()}) {
      WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager_, script);
      webkit_user_script_unref(script);
    }
    const std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(manager_, signal.c_str(), G_CALLBACK(onMessage), this);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_, nullptr));
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Límite del envío");
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, page_.c_str(), kBaseURI);
    armStallTimer("the page did not load");
  }

 private:
  enum class Phase { Loading, WarmUp, Building, Resting, Sending, Done };

  void armStallTimer(std::string why) {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    stallWhy_ = std::move(why);
    stallTimer_ = g_timeout_add_seconds(kStallSeconds, onStall, this);
  }

  // Builds a file of size bytes in the page; built() sends it, the measured
  // one after a rest.
  void buildAndSend(std::int64_t size, int seed) {
    expectedPieces_ = (size + kPieceBytes - 1) / kPieceBytes;
    pieces_ = 0;
    const std::string build = "window.benchBuild(" + std::to_string(size) + ", " + std::to_string(seed) + ");";
    webkit_web_view_evaluate_javascript(view_, build.c_str(), -1, nullptr, nullptr, nullptr, onBuilt, this);
  }

  void built() {
    if (phase_ == Phase::WarmUp) {
      send("calentamiento.bin");
      return;
    }
    phase_ = Phase::Resting;
    g_timeout_add(std::chrono::duration_cast<std::chrono::milliseconds>(kRestSpan).count(), onRested, this);
  }

  void send(const char* name) {
    armStallTimer(std::string("no \"fileFinish\" for ") + name);
    const std::string script = std::string("window.benchSend('") + name + "');";
    if (phase_ == Phase::Sending) {
      treeCpuStart_ = talvo::bench::treeCpuSecondsByName();
      mainCpuStart_ = talvo::bench::threadCpuSeconds();
      start_ = Clock::now();
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void message(JSCValue* value) {
    gchar* json = jsc_value_to_json(value, 0);
    const std::size_t bytes = json ? std::strlen(json) : 0;
    g_free(json);
    const std::string type = stringProperty(value, "type");
    if (type == "fileChunk") {
      ++pieces_;
      jsonBytes_ += bytes;
    } else if (type == "fileFinish") {
      finished(stringProperty(value, "sha256"));
    } else if (type == "benchWarning" || type == "benchFailed") {
      fail("the page says: " + stringProperty(value, "text"));
    }
  }

  void finished(const std::string& sha256) {
    if (pieces_ != expectedPieces_) {
      fail(std::to_string(pieces_) + " pieces counted of " + std::to_string(expectedPieces_));
      return;
    }
    if (phase_ == Phase::WarmUp) {
      phase_ = Phase::Building;
      jsonBytes_ = 0;
      buildAndSend(static_cast<std::int64_t>(options_.mib) * kMiB, options_.seed);
      return;
    }
    if (phase_ != Phase::Sending) return;
    const Clock::time_point end = Clock::now();
    const double mainCpu = talvo::bench::threadCpuSeconds() - mainCpuStart_;
    std::map<std::string, double> treeCpu = talvo::bench::treeCpuSecondsByName();
    for (auto& [name, seconds] : treeCpu) seconds -= treeCpuStart_[name];
    phase_ = Phase::Done;
    g_source_remove(stallTimer_);
    stallTimer_ = 0;
    report(end, mainCpu, std::move(treeCpu), sha256);
    finish();
  }

  void report(Clock::time_point end, double mainCpu, std::map<std::string, double> treeCpu, const std::string& sha256) {
    const std::vector<ResidentSampler::Sample> samples = sampler_.samples();
    std::vector<const ResidentSampler::Sample*> rest;
    const ResidentSampler::Sample* peak = nullptr;
    const ResidentSampler::Sample* lastBefore = nullptr;
    int during = 0;
    for (const ResidentSampler::Sample& sample : samples) {
      if (sample.when < start_) lastBefore = &sample;
      if (sample.when >= start_ - kRestSpan && sample.when < start_) rest.push_back(&sample);
      if (sample.when >= start_ && sample.when <= end) {
        if (!peak || sample.total > peak->total) peak = &sample;
        ++during;
      }
    }
    if (rest.empty() || !peak) {
      fail("no resident size sampled");
      return;
    }
    std::sort(rest.begin(), rest.end(), [](const auto* a, const auto* b) { return a->total < b->total; });
    const ResidentSampler::Sample& resting = *rest[rest.size() / 2];
    // The sampler's own CPU time over the send is left out of this process's.
    treeCpu[processName()] -= samples.back().cpuSeconds - lastBefore->cpuSeconds;

    const double seconds = std::chrono::duration<double>(end - start_).count();
    const double bytes = static_cast<double>(options_.mib) * kMiB;
    const double pieces = static_cast<double>(pieces_);
    std::printf("send limit: %d MiB (seed %d) in %.3f s, %.1f MB/s; %lld pieces, %.0f JSON characters each\n",
                options_.mib, options_.seed, seconds, bytes / seconds / 1e6, static_cast<long long>(pieces_),
                static_cast<double>(jsonBytes_) / pieces);
    double treeTotal = 0;
    std::string byProcess;
    for (const auto& [name, cpu] : treeCpu) {
      if (cpu <= 0) continue;
      treeTotal += cpu;
      byProcess +=
          (byProcess.empty() ? "" : ", ") + name + " " + std::to_string(std::lround(cpu * 1e6 / pieces)) + " us";
    }
    std::printf("  CPU per piece: main thread %.1f us, all processes %.0f us (%s)\n", mainCpu * 1e6 / pieces,
                treeTotal * 1e6 / pieces, byProcess.c_str());
    std::string growth;
    for (const auto& [name, mib] : peak->mib) {
      const auto before = resting.mib.find(name);
      const double grown = mib - (before == resting.mib.end() ? 0.0 : before->second);
      if (grown >= 0.05) growth += (growth.empty() ? "" : ", ") + name + " " + oneDecimal(grown) + " MiB";
    }
    std::printf("  resident %.1f MiB at rest, %.1f MiB at the peak (%d samples), growth %.1f MiB (%s)\n", resting.total,
                std::max(peak->total, resting.total), during, std::max(peak->total - resting.total, 0.0),
                growth.c_str());
    std::printf("  sha256 %s\n", sha256.c_str());
  }

  static std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
  }

  // This process's command name, as /proc gives it.
  static std::string processName() {
    std::ifstream source("/proc/self/comm");
    std::string name;
    std::getline(source, name);
    return name;
  }

  static std::string stringProperty(JSCValue* value, const char* name) {
    JSCValue* member = jsc_value_object_get_property(value, name);
    std::string text;
    if (member && jsc_value_is_string(member)) {
      gchar* chars = jsc_value_to_string(member);
      text = chars;
      g_free(chars);
    }
    if (member) g_object_unref(member);
    return text;
  }

  void fail(const std::string& why) {
    if (phase_ == Phase::Done) return;
    phase_ = Phase::Done;
    std::fprintf(stderr, "send limit benchmark failed: %s\n", why.c_str());
    status_ = 1;
    finish();
  }

  void finish() { g_application_release(G_APPLICATION(application_)); }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<SendLimit*>(data);
    if (self->phase_ == Phase::Done) return;
    self->message(webkit_javascript_result_get_js_value(result));
  }

  static void onBuilt(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SendLimit*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
      self->fail(std::string("the page did not build the file: ") + (error ? error->message : "?"));
      g_clear_error(&error);
      return;
    }
    g_object_unref(value);
    if (self->phase_ != Phase::Done) self->built();
  }

  static gboolean onRested(gpointer data) {
    auto* self = static_cast<SendLimit*>(data);
    if (self->phase_ == Phase::Resting) {
      self->phase_ = Phase::Sending;
      self->send("limite.bin");
    }
    return G_SOURCE_REMOVE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<SendLimit*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->phase_ != Phase::Loading) return;
    self->phase_ = Phase::WarmUp;
    self->buildAndSend(static_cast<std::int64_t>(self->options_.warmUpMib) * kMiB, self->options_.seed + 1);
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    static_cast<SendLimit*>(data)->fail(std::string("the page did not load: ") + (error ? error->message : "?"));
    return TRUE;
  }

  static gboolean onStall(gpointer data) {
    auto* self = static_cast<SendLimit*>(data);
    self->stallTimer_ = 0;
    self->fail(self->stallWhy_ + " in " + std::to_string(kStallSeconds) + " s");
    return G_SOURCE_REMOVE;
  }

  GtkApplication* application_;
  const Options options_;
  const std::string page_;
  const std::string bootstrap_;
  ResidentSampler sampler_;
  WebKitUserContentManager* manager_ = nullptr;  // one reference
  WebKitWebView* view_ = nullptr;                // owned by its window
  GtkWidget* window_ = nullptr;
  Phase phase_ = Phase::Loading;
  guint stallTimer_ = 0;
  std::string stallWhy_;
  std::int64_t expectedPieces_ = 0;
  std::int64_t pieces_ = 0;
  std::uint64_t jsonBytes_ = 0;  // JSON text of the measured send's pieces
  Clock::time_point start_;
  double mainCpuStart_ = 0;
  std::map<std::string, double> treeCpuStart_;  // by process name
  int status_ = 0;
};

void onActivate(GApplication*, gpointer data) { static_cast<SendLimit*>(data)->start(); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!talvo::bench::parseCountOptions(
          argc, argv, {{"--mib", &options.mib}, {"--seed", &options.seed}, {"--warm-up-mib", &options.warmUpMib}},
          error)) {
    std::fprintf(stderr, "%s\nusage: talvo_bench_send_limit [--mib N] [--seed S] [--warm-up-mib W]\n", error.c_str());
    return 2;
  }
  std::optional<std::string> bootstrap = readText(TALVO_BENCH_BOOTSTRAP);
  const std::optional<std::string> files = readText(TALVO_BENCH_FILE_BUILDER);
  if (!bootstrap || !files) {
    std::fprintf(stderr, "cannot read %s or %s\n", TALVO_BENCH_BOOTSTRAP, TALVO_BENCH_FILE_BUILDER);
    return 2;
  }
  if (!replaceOnce(*bootstrap, kHandlerLookup, kShimLookup)) {
    std::fprintf(stderr, "%s does not hold \"%s\" once\n", TALVO_BENCH_BOOTSTRAP, kHandlerLookup.data());
    return 2;
  }
  const std::string builder = section(*files, kBuilderFirst, kBuilderEnd);
  if (builder.find("const patternBlob = ") == std::string::npos) {
    std::fprintf(stderr, "%s holds no file builder between \"%s\" and \"%s\"\n", TALVO_BENCH_FILE_BUILDER,
                 kBuilderFirst.data(), kBuilderEnd.data());
    return 2;
  }
  GtkApplication* application = gtk_application_new("com.talvo.zudud111.bench.sendlimit", G_APPLICATION_NON_UNIQUE);
  int status = 0;
  {
    SendLimit bench(application, options, pageHTML(builder), std::move(*bootstrap));
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &bench);
    const int run = g_application_run(G_APPLICATION(application), 0, nullptr);
    status = run != 0 ? run : bench.status();
  }
  g_object_unref(application);
  return status;
}
