// A deterministic backend for core tests. Posted main-thread work and queued
// serial-queue work run only when the test says so (settle, runPending,
// drain) or, for a queue's work, when the queue is destroyed; in the order
// they were submitted, on the test's thread. Every platform call is recorded
// for the test to assert on.
//
// Threads: the test's thread only, except that post() and async() may be
// called from any thread. Lifetime: the views, windows and queues it hands out
// belong to the caller; what the test inspects through the platform (the last
// view and window, each queue's state) stays valid for the platform's life.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/weak_guard.h"
#include "platform/fake/fake_file_system.h"
#include "platform/fake/test_doubles.h"
#include "platform/platform.h"

namespace talvo::fake {

using namespace talvo::platform;

class FakeMainThread final : public MainThread {
 public:
  void post(Task task) override;
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  // Runs posted work, including work posted while running, until none is left.
  void runPending();
  std::size_t pending();

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

// The work of one fake serial queue; it outlives the queue handed out.
class FakeQueueState {
 public:
  explicit FakeQueueState(std::string name) : label(std::move(name)) {}
  bool drain();  // runs queued work; true when there was some

  const std::string label;
  std::mutex mutex;
  std::deque<Task> tasks;
  bool running = false;
};

class FakeSerialQueue final : public SerialQueue {
 public:
  explicit FakeSerialQueue(std::shared_ptr<FakeQueueState> state) : state_(std::move(state)) {}
  // Like the real queue, runs the work still queued: work may own what it
  // reaches (a QueueBound object's destruction is such work).
  ~FakeSerialQueue() override { state_->drain(); }
  const std::string& label() const override { return state_->label; }
  void async(Task task) override;
  // Runs what was queued before, then the task.
  bool sync(Task task) override;
  bool isCurrent() const override { return state_->running; }

 private:
  std::shared_ptr<FakeQueueState> state_;
};

class FakeWebView final : public WebView {
 public:
  void loadURL(const std::string& url, int timeoutSeconds) override;
  void loadHTML(const std::string& html) override;
  void evaluate(const std::string& script, EvaluateDone done) override;
  // Kept until the test answers it with answer().
  void evaluateForResult(const std::string& script, EvaluateResult done) override;
  // Waits in the same line as evaluateForResult: answer() gives the string.
  void evaluateForText(const std::string& script, EvaluateText done) override;
  std::string currentURL() const override { return url; }
  double boundsWidth() const override { return width; }
  void setBackground(bool draws, Color underPage) override;

  std::string url;
  double width = 385;
  bool drawsBackground = true;
  Color underPageColor{1, 1, 1, 1};
  std::vector<std::pair<std::string, int>> loads;  // URL and time-out
  std::vector<std::string> htmlLoads;
  std::vector<std::string> evaluations;
  // What the next evaluations report (ok, error code); delivered through the
  // main thread like the real view's completion, and never after the view is gone.
  bool evaluationOK = true;
  long evaluationError = 0;
  FakeMainThread* main = nullptr;
  std::vector<std::string>* sequence = nullptr;  // the platform's record, where loads are noted
  // The evaluations that wait for a result, oldest first.
  std::deque<EvaluateResult> awaitingResult;
  // Answers the oldest evaluation waiting for a result; false when none waits.
  bool answer(bool ok, const std::string& resultJSON);

 private:
  WeakGuard guard_;
};

class FakeWindow final : public Window {
 public:
  Rect frame() const override { return frame_; }
  void setFrame(const Rect& frame, bool animate) override;
  Size minSize() const override { return minSize_; }
  void setMinSize(Size size) override;
  bool isFullScreen() const override { return fullScreen_; }
  void toggleFullScreen() override;
  bool fullSizeContent() const override { return fullSizeContent_; }
  void setFullSizeContent(bool on) override;
  void setOpaque(bool opaque) override;
  void setBackgroundColor(Color color) override;
  Color backgroundColor() const override { return background_; }
  void setBackdropHidden(bool hidden) override;
  std::optional<Rect> visibleFrame() const override { return visible; }
  bool isMiniaturized() const override { return miniaturized; }
  void deminiaturize() override;
  void present() override;
  void hide() override;
  void center() override;

  bool opaque() const { return opaque_; }
  bool backdropHidden() const { return backdropHidden_; }

  WindowConfig config;
  std::optional<Rect> visible = Rect{0, 25, 800, 575};
  bool miniaturized = false;
  bool hidden = false;
  int presentCount = 0;
  std::vector<std::string> calls;  // every call, in order
  WindowDelegate* delegate = nullptr;
  FakeMainThread* main = nullptr;

 private:
  WeakGuard guard_;
  Rect frame_;
  Size minSize_;
  bool fullScreen_ = false;
  bool fullSizeContent_ = false;
  bool opaque_ = true;
  Color background_{1, 1, 1, 1};
  bool backdropHidden_ = false;
};

// A repeating timer's state; it outlives the timer handed out.
struct FakeTimerState {
  double interval = 0;
  Task fire;
  bool live = true;
};

class FakeRepeatingTimer final : public RepeatingTimer {
 public:
  explicit FakeRepeatingTimer(std::shared_ptr<FakeTimerState> state) : state_(std::move(state)) {}
  ~FakeRepeatingTimer() override { state_->live = false; }

 private:
  std::shared_ptr<FakeTimerState> state_;
};

// Hands out the reading the test set, and counts the reads.
class FakeProcessProbe final : public ProcessProbe {
 public:
  ProcessReading read() override {
    ++reads;
    return reading;
  }
  ProcessReading reading{0, 0, 1};
  int reads = 0;
};

// Runs nothing: records each command line and answers with what behaviour
// says (a clean exit when it is empty). Called from the test's thread, by
// FakePlatform::runDetachedWork.
class FakeProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const std::vector<std::string>& argv) override {
    runs.push_back(argv);
    return behaviour ? behaviour(argv) : ProcessOutcome{ProcessOutcome::End::Exited, 0};
  }
  std::function<ProcessOutcome(const std::vector<std::string>& argv)> behaviour;
  std::vector<std::vector<std::string>> runs;
};

// A save dialog the test answers by calling done.
struct FakeSaveDialog {
  Window* parent = nullptr;
  std::string proposedName;
  Platform::SaveDone done;
};

// One request given to a fake HTTPS client.
struct FakeHttpsExchange {
  HttpsRequest request;
  HttpsClient::Done done;  // empty once answered or abandoned
  bool abandoned = false;
};

// What every fake HTTPS client was asked, in order; the test answers.
class FakeHttps {
 public:
  // Answers the exchange as the real client's callback would, on the test's
  // thread. False when it was abandoned or answered before.
  bool reply(std::size_t index, HttpsResult result);
  // The last exchange, answered with a completed response.
  bool replyLast(int status, std::string body, std::string finalURL = {});
  std::size_t live() const;  // exchanges neither answered nor abandoned

  std::vector<std::shared_ptr<FakeHttpsExchange>> exchanges;
  int clients = 0;
};

class FakeHttpsClient final : public HttpsClient {
 public:
  explicit FakeHttpsClient(FakeHttps& https) : https_(https) { ++https_.clients; }
  ~FakeHttpsClient() override { cancel(); }
  void get(const HttpsRequest& request, Done done) override;
  void cancel() override;

 private:
  FakeHttps& https_;
  std::shared_ptr<FakeHttpsExchange> current_;
};

class FakePlatform final : public Platform {
 public:
  MainThread& mainThread() override { return main; }
  std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;
  std::unique_ptr<RepeatingTimer> startRepeatingTimer(double intervalSeconds, Task fire) override;
  ProcessProbe& processProbe() override { return probe; }
  ProcessRunner& processRunner() override { return processes; }
  FileSystem& fileSystem() override { return files; }
  // Kept until the test runs it with runDetachedWork.
  void runDetached(Task work, Task done) override;
  std::vector<std::string> arguments() const override { return args; }
  std::optional<std::string> environment(const std::string& name) const override;
  std::string resourceDir() const override { return resources; }
  std::string desktopDir() const override { return desktop; }
  std::string homeDir() const override { return home; }
  // The backend's default below the fake home.
  std::string dataFolder() const override { return home + "/.local/share"; }
  std::unique_ptr<WebView> createWebView(const WebViewConfig& config, WebViewDelegate& delegate) override;
  std::unique_ptr<Window> createWindow(const WindowConfig& config, WebView& content,
                                       WindowDelegate& delegate) override;
  void setAppDelegate(AppDelegate& delegate) override { appDelegate = &delegate; }
  void installMenu(const std::vector<MenuItem>& items) override {
    sequence.push_back("menu");
    menus.push_back(items);
  }
  void showAbout(const std::string& name, Window*) override { abouts.push_back(name); }
  void saveFileDialog(Window& parent, const std::string& proposedName, SaveDone done) override {
    saveDialogs.push_back({&parent, proposedName, std::move(done)});
  }
  void quit() override;
  void openURL(const std::string& url) override { openedURLs.push_back(url); }
  void log(const std::string& line) override { logs.push_back(line); }
  std::unique_ptr<SecretStore> secretStore(const SecretItemId& item) override;
  Defaults& defaults() override { return settings; }
  std::unique_ptr<HttpsClient> makeHttpsClient() override {
    sequence.push_back("httpsClient");
    return std::make_unique<FakeHttpsClient>(https);
  }

  // Fires every live timer once, as one interval passing would.
  void fireTimers();
  int liveTimers() const;
  // Runs main-thread work and queued work until everything is quiet.
  void settle();
  // Runs the oldest detached work on the test's thread and posts its done;
  // false when none waits.
  bool runDetachedWork();
  // The state of the queue made with this label, or null.
  FakeQueueState* queue(const std::string& label);

  FakeMainThread main;
  FakeSecretStore secrets;  // the one item every store handed out reads and writes
  std::vector<SecretItemId> secretItems;
  FakeDefaults settings;
  FakeHttps https;
  std::vector<std::string> args{"talvo-control"};
  std::map<std::string, std::string> env;
  std::string resources;
  std::string desktop;
  std::string home;
  WebViewConfig viewConfig;
  WebViewDelegate* viewDelegate = nullptr;
  // The first view made (the main view, for the controller), its
  // configuration and delegate, and the first window; owned by the caller.
  FakeWebView* view = nullptr;
  FakeWindow* window = nullptr;
  std::vector<FakeWebView*> views;  // every view made, in order
  std::vector<WebViewDelegate*> delegates;  // their delegates
  std::vector<FakeWindow*> windows;  // every window made, in order
  std::vector<std::shared_ptr<FakeTimerState>> timers;
  FakeProcessProbe probe;
  FakeProcessRunner processes;
  FakeFileSystem files;                        // the portable calls alone
  std::deque<std::pair<Task, Task>> detached;  // work and done, oldest first
  std::vector<FakeSaveDialog> saveDialogs;
  AppDelegate* appDelegate = nullptr;
  std::vector<std::vector<MenuItem>> menus;
  // What was made or asked for, in order: "webView", "load" (of any view),
  // "window", "menu", "queue:<label>", "secretStore", "httpsClient".
  std::vector<std::string> sequence;
  std::vector<std::string> abouts;
  std::vector<std::string> openedURLs;
  std::vector<std::string> logs;
  std::vector<std::shared_ptr<FakeQueueState>> queues;
  int quits = 0;
};

}  // namespace talvo::fake
