#include "platform/fake/fake_platform.h"

#include <algorithm>

namespace talvo::fake {

void FakeMainThread::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::size_t FakeMainThread::pending() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void FakeMainThread::runPending() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void FakeSerialQueue::async(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

void FakeSerialQueue::sync(Task task) {
  drain();
  task();
}

bool FakeSerialQueue::drain() {
  bool ran = false;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ran = true;
  }
}

void FakeWebView::loadURL(const std::string& target, int timeoutSeconds) { loads.emplace_back(target, timeoutSeconds); }

void FakeWebView::loadHTML(const std::string& html) { htmlLoads.push_back(html); }

void FakeWebView::evaluate(const std::string& script, EvaluateDone done) {
  evaluations.push_back(script);
  if (done && main) main->post([done, ok = evaluationOK, code = evaluationError] { done(ok, code); });
}

void FakeWebView::setBackground(bool draws, Color underPage) {
  drawsBackground = draws;
  underPageColor = underPage;
}

void FakeWindow::setFrame(const Rect& frame, bool animate) {
  frame_ = frame;
  calls.push_back(animate ? "setFrame animated" : "setFrame");
}

void FakeWindow::setMinSize(Size size) {
  minSize_ = size;
  calls.push_back("setMinSize");
}

void FakeWindow::toggleFullScreen() {
  fullScreen_ = !fullScreen_;
  calls.push_back("toggleFullScreen");
  // Leaving full screen is reported later, like the real animation's end.
  if (!fullScreen_ && delegate && main) main->post([this] { delegate->windowDidExitFullScreen(*this); });
}

void FakeWindow::setFullSizeContent(bool on) {
  fullSizeContent_ = on;
  calls.push_back(on ? "fullSizeContent on" : "fullSizeContent off");
}

void FakeWindow::setOpaque(bool opaque) {
  opaque_ = opaque;
  calls.push_back("setOpaque");
}

void FakeWindow::setBackgroundColor(Color color) {
  background_ = color;
  calls.push_back("setBackgroundColor");
}

void FakeWindow::setBackdropHidden(bool hidden) {
  backdropHidden_ = hidden;
  calls.push_back("setBackdropHidden");
}

void FakeWindow::deminiaturize() {
  miniaturized = false;
  calls.push_back("deminiaturize");
}

void FakeWindow::present() {
  ++presentCount;
  calls.push_back("present");
}

SecretStatus FakeSecretStore::load(std::string& out) {
  ++calls;
  if (failing) return SecretStatus::Failure;
  if (!secret) return SecretStatus::NotFound;
  out = *secret;
  return SecretStatus::Success;
}

SecretStatus FakeSecretStore::update(const std::string& value) {
  ++calls;
  if (failing) return SecretStatus::Failure;
  if (!secret) return SecretStatus::NotFound;
  secret = value;
  return SecretStatus::Success;
}

SecretStatus FakeSecretStore::add(const std::string& value, const std::string& itemLabel) {
  ++calls;
  if (failing) return SecretStatus::Failure;
  secret = value;
  label = itemLabel;
  return SecretStatus::Success;
}

SecretStatus FakeSecretStore::remove() {
  ++calls;
  if (failing) return SecretStatus::Failure;
  if (!secret) return SecretStatus::NotFound;
  secret.reset();
  return SecretStatus::Success;
}

FakePlatform::FakePlatform() = default;

std::unique_ptr<SerialQueue> FakePlatform::makeSerialQueue(const std::string& label) {
  auto queue = std::make_unique<FakeSerialQueue>(label);
  queues.push_back(queue.get());
  return queue;
}

std::optional<std::string> FakePlatform::environment(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

WebView& FakePlatform::createMainWebView(const WebViewConfig& config, WebViewDelegate& delegate) {
  viewConfig = config;
  viewDelegate = &delegate;
  view = std::make_unique<FakeWebView>(ViewKind::Main);
  view->main = &main;
  return *view;
}

Window& FakePlatform::createMainWindow(const WindowConfig& config, WebView&, AppDelegate& delegate) {
  window = std::make_unique<FakeWindow>();
  window->config = config;
  window->setFrame({0, 0, config.frameSize.width, config.frameSize.height}, false);
  window->setMinSize(config.minSize);
  window->calls.clear();
  window->delegate = &delegate;
  window->main = &main;
  return *window;
}

FakeSerialQueue* FakePlatform::queue(const std::string& label) {
  auto it = std::find_if(queues.begin(), queues.end(), [&](FakeSerialQueue* q) { return q->label() == label; });
  return it == queues.end() ? nullptr : *it;
}

void FakePlatform::settle() {
  bool busy = true;
  while (busy) {
    busy = false;
    for (FakeSerialQueue* q : queues) busy |= q->drain();
    busy |= main.pending() > 0;
    main.runPending();
  }
}

}  // namespace talvo::fake
