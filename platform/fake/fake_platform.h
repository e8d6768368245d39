// A deterministic backend for core tests. Posted main-thread work and queued
// serial-queue work run only when the test says so (runMain, drainQueues), in
// the order they were submitted, on the test's thread. Every platform call is
// recorded for the test to assert on.
#pragma once

#include <map>
#include <mutex>
#include <deque>

#include "bridge/message.h"
#include "platform/platform.h"

namespace talvo::fake {

using namespace talvo::platform;

class FakeMainThread final : public MainThread {
 public:
  void post(Task task) override;
  // Runs posted work, including work posted while running, until none is left.
  void runPending();
  std::size_t pending();

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

class FakeSerialQueue final : public SerialQueue {
 public:
  explicit FakeSerialQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void async(Task task) override;
  void sync(Task task) override;
  bool drain();  // runs queued work; true when there was some

 private:
  std::string label_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

class FakeWebView final : public WebView {
 public:
  explicit FakeWebView(ViewKind kind) : kind_(kind) {}
  ViewKind kind() const override { return kind_; }
  void loadURL(const std::string& url, int timeoutSeconds) override;
  void loadHTML(const std::string& html) override;
  void evaluate(const std::string& script, EvaluateDone done) override;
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
  // main thread like the real view's completion.
  bool evaluationOK = true;
  long evaluationError = 0;
  FakeMainThread* main = nullptr;

 private:
  ViewKind kind_;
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

  bool opaque() const { return opaque_; }
  bool backdropHidden() const { return backdropHidden_; }

  WindowConfig config;
  std::optional<Rect> visible = Rect{0, 25, 800, 575};
  bool miniaturized = false;
  int presentCount = 0;
  std::vector<std::string> calls;  // every call, in order
  AppDelegate* delegate = nullptr;
  FakeMainThread* main = nullptr;

 private:
  Rect frame_;
  Size minSize_;
  bool fullScreen_ = false;
  bool fullSizeContent_ = false;
  bool opaque_ = true;
  Color background_{1, 1, 1, 1};
  bool backdropHidden_ = false;
};

class FakeSecretStore final : public SecretStore {
 public:
  SecretStatus load(std::string& secret) override;
  SecretStatus update(const std::string& secret) override;
  SecretStatus add(const std::string& secret, const std::string& label) override;
  SecretStatus remove() override;

  std::optional<std::string> secret;
  std::string label;
  bool failing = false;  // every call answers Failure
  int calls = 0;
};

class FakeDefaults final : public Defaults {
 public:
  bool boolForKey(const std::string& key) override { return values[key]; }
  bool setBool(const std::string& key, bool value) override {
    if (failWrites) return false;
    values[key] = value;
    return true;
  }
  bool failWrites = false;
  std::map<std::string, bool> values;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  MainThread& mainThread() override { return main; }
  std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;
  std::vector<std::string> arguments() const override { return args; }
  std::optional<std::string> environment(const std::string& name) const override;
  std::string resourceDir() const override { return resources; }
  std::string desktopDir() const override { return desktop; }
  std::string homeDir() const override { return home; }
  WebView& createMainWebView(const WebViewConfig& config, WebViewDelegate& delegate) override;
  Window& createMainWindow(const WindowConfig& config, WebView& content, AppDelegate& delegate) override;
  void installMenu(const std::vector<MenuItem>& items) override { menus.push_back(items); }
  void activate() override { ++activations; }
  void openURL(const std::string& url) override { openedURLs.push_back(url); }
  void log(const std::string& line) override { logs.push_back(line); }
  SecretStore& secretStore() override { return secrets; }
  Defaults& defaults() override { return settings; }

  // Runs main-thread work and queued work until everything is quiet.
  void settle();
  FakeSerialQueue* queue(const std::string& label);

  FakeMainThread main;
  FakeSecretStore secrets;
  FakeDefaults settings;
  std::vector<std::string> args{"talvo-control"};
  std::map<std::string, std::string> env;
  std::string resources;
  std::string desktop;
  std::string home;
  WebViewConfig viewConfig;
  WebViewDelegate* viewDelegate = nullptr;
  std::unique_ptr<FakeWebView> view;
  std::unique_ptr<FakeWindow> window;
  std::vector<std::vector<MenuItem>> menus;
  std::vector<std::string> openedURLs;
  std::vector<std::string> logs;
  std::vector<FakeSerialQueue*> queues;  // owned by whoever asked for them
  int activations = 0;
};

}  // namespace talvo::fake
