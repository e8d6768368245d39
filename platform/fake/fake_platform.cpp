/*
 * Records what the code under test asks of the platform and holds back callbacks until the test
 * releases them. FakePlatform wires the views and windows it makes to its one main-thread queue,
 * so their completions wait there, while serial queues, timers and HTTPS exchanges keep their
 * state in objects shared with whatever was handed out. The test drives progress through settle,
 * fireTimers, reply, answer or runDetachedWork. Main-thread and serial-queue tasks leave their
 * queue before they run, with the lock released, so they may submit more.
 */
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
      // The lock covers only the removal; a task that posts again would otherwise deadlock on this
      // non-recursive mutex.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// Returns false only if the queue was empty on entry. Work that the tasks add meanwhile runs in
// the same call.
bool FakeQueueState::drain() {
  bool ran = false;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return ran;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // While this is set, isCurrent answers true and sync refuses.
    running = true;
    task();
    running = false;
    ran = true;
  }
}

void FakeSerialQueue::async(Task task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
}

bool FakeSerialQueue::sync(Task task) {
  // A sync from the queue's own work is refused, and its task never runs.
  if (state_->running) return false;
  // Draining first keeps the order of submission: with A and B queued, sync(C) runs A, B, C. Work
  // that C itself queues stays for a later drain.
  state_->drain();
  state_->running = true;
  task();
  state_->running = false;
  return true;
}

void FakeWebView::loadURL(const std::string& target, int timeoutSeconds) {
  if (sequence) sequence->push_back("load");
  loads.emplace_back(target, timeoutSeconds);
}

void FakeWebView::loadHTML(const std::string& html) { htmlLoads.push_back(html); }

void FakeWebView::evaluate(const std::string& script, EvaluateDone done) {
  evaluations.push_back(script);
  if (done && main) {
    // The outcome is captured now, so changing evaluationOK afterwards affects only later
    // evaluations. The token drops the callback if the view is destroyed before the task runs.
    main->post([alive = guard_.token(), done, ok = evaluationOK, code = evaluationError] {
      if (alive.alive()) done(ok, code);
    });
  }
}

void FakeWebView::evaluateForResult(const std::string& script, EvaluateResult done) {
  evaluations.push_back(script);
  awaitingResult.push_back(std::move(done));
}

void FakeWebView::evaluateForText(const std::string& script, EvaluateText done) {
  evaluateForResult(script,
                    [done = std::move(done)](bool ok, std::string text) { done(ok, SharedText::of(std::move(text))); });
}

bool FakeWebView::answer(bool ok, const std::string& resultJSON) {
  if (awaitingResult.empty()) return false;
  EvaluateResult done = std::move(awaitingResult.front());
  // Removed before the callback runs, so the callback can start another evaluation, which joins
  // the end of the line.
  awaitingResult.pop_front();
  // A failed evaluation reports an empty string, whatever resultJSON holds.
  done(ok, ok ? resultJSON : std::string());
  return true;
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
  if (!fullScreen_ && delegate && main) {
    // The token is checked before the window is touched, since it may be gone by then. The
    // delegate is read when the task runs, not when it is posted.
    main->post([this, alive = guard_.token()] {
      if (alive.alive()) delegate->didExitFullScreen(*this);
    });
  }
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

void FakeWindow::setBackdropHidden(bool hide) {
  backdropHidden_ = hide;
  calls.push_back("setBackdropHidden");
}

void FakeWindow::deminiaturize() {
  miniaturized = false;
  calls.push_back("deminiaturize");
}

void FakeWindow::present() {
  ++presentCount;
  hidden = false;
  calls.push_back("present");
}

void FakeWindow::center() { calls.push_back("center"); }

void FakeWindow::hide() {
  hidden = true;
  calls.push_back("hide");
}

namespace {

// A store handed out by the platform: every call goes to the platform's one
// fake item.
class SharedSecretStore final : public SecretStore {
 public:
  explicit SharedSecretStore(FakeSecretStore& item) : item_(item) {}
  SecretStatus load(std::string& secret) override { return item_.load(secret); }
  SecretStatus update(const std::string& secret) override { return item_.update(secret); }
  SecretStatus add(const std::string& secret, const std::string& label) override { return item_.add(secret, label); }
  SecretStatus remove() override { return item_.remove(); }

 private:
  FakeSecretStore& item_;
};

}  // namespace

std::unique_ptr<SerialQueue> FakePlatform::makeSerialQueue(const std::string& label) {
  sequence.push_back("queue:" + label);
  queues.push_back(std::make_shared<FakeQueueState>(label));
  return std::make_unique<FakeSerialQueue>(queues.back());
}

// The id is only recorded: stores made for two different ids read and write the same secret.
std::unique_ptr<SecretStore> FakePlatform::secretStore(const SecretItemId& item) {
  sequence.push_back("secretStore");
  secretItems.push_back(item);
  return std::make_unique<SharedSecretStore>(secrets);
}

bool FakeHttps::reply(std::size_t index, HttpsResult result) {
  if (index >= exchanges.size() || !exchanges[index]->done) return false;
  // The callback is taken out and cleared before it is called, so the exchange already counts as
  // answered if the callback starts a new get or cancels.
  HttpsClient::Done done = std::move(exchanges[index]->done);
  exchanges[index]->done = nullptr;
  done(std::move(result));
  return true;
}

bool FakeHttps::replyLast(int status, std::string body, std::string finalURL) {
  if (exchanges.empty()) return false;
  // Without a finalURL the response appears to come from the requested URL, as if there had been
  // no redirect.
  if (finalURL.empty()) finalURL = exchanges.back()->request.url;
  return reply(exchanges.size() - 1,
               {HttpsOutcome::Completed, status, std::move(finalURL), std::move(body)});
}

std::size_t FakeHttps::live() const {
  std::size_t count = 0;
  for (const auto& exchange : exchanges) count += exchange->done ? 1 : 0;
  return count;
}

void FakeHttpsClient::get(const HttpsRequest& request, Done done) {
  // A client has at most one exchange waiting, so a new request abandons an unanswered one.
  cancel();
  current_ = std::make_shared<FakeHttpsExchange>(FakeHttpsExchange{request, std::move(done), false});
  https_.exchanges.push_back(current_);
}

void FakeHttpsClient::cancel() {
  if (!current_) return;
  // An answered exchange has no callback left, so cancelling or destroying the client afterwards
  // does not mark it abandoned.
  if (current_->done) current_->abandoned = true;
  current_->done = nullptr;
  current_.reset();
}

void FakePlatform::quit() {
  ++quits;
  // Called directly rather than posted, so the delegate has finished before quit returns.
  if (appDelegate) appDelegate->willTerminate();
}

std::optional<std::string> FakePlatform::environment(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<WebView> FakePlatform::createWebView(const WebViewConfig& config, WebViewDelegate& delegate) {
  sequence.push_back("webView");
  auto made = std::make_unique<FakeWebView>();
  made->main = &main;
  made->sequence = &sequence;
  if (!view) {
    viewConfig = config;
    viewDelegate = &delegate;
    view = made.get();
  }
  views.push_back(made.get());
  delegates.push_back(&delegate);
  return made;
}

std::unique_ptr<Window> FakePlatform::createWindow(const WindowConfig& config, WebView&, WindowDelegate& delegate) {
  sequence.push_back("window");
  auto made = std::make_unique<FakeWindow>();
  made->config = config;
  made->setFrame({0, 0, config.frameSize.width, config.frameSize.height}, false);
  made->setMinSize(config.minSize);
  // The setup above went through the recording setters; clearing leaves only calls made after the
  // window is handed out.
  made->calls.clear();
  made->delegate = &delegate;
  made->main = &main;
  if (!window) window = made.get();
  windows.push_back(made.get());
  return made;
}

std::unique_ptr<RepeatingTimer> FakePlatform::startRepeatingTimer(double intervalSeconds, Task fire) {
  auto state = std::make_shared<FakeTimerState>();
  state->interval = intervalSeconds;
  state->fire = std::move(fire);
  timers.push_back(state);
  return std::make_unique<FakeRepeatingTimer>(std::move(state));
}

void FakePlatform::fireTimers() {
  // A fire may start or stop timers; only those live before it fire.
  std::vector<std::shared_ptr<FakeTimerState>> live;
  for (const auto& timer : timers) {
    if (timer->live) live.push_back(timer);
  }
  // Looping over the copy lets a fire add to timers, and keeps each state alive while its own task
  // runs.
  for (const auto& timer : live) {
    // Checked again because an earlier fire may have stopped this one: if A's fire stops B and
    // starts C, only A fires this round.
    if (timer->live) timer->fire();
  }
}

int FakePlatform::liveTimers() const {
  return static_cast<int>(std::count_if(timers.begin(), timers.end(), [](const auto& t) { return t->live; }));
}

// If several queues share a label, the first one made is returned.
FakeQueueState* FakePlatform::queue(const std::string& label) {
  auto it = std::find_if(queues.begin(), queues.end(), [&](const auto& q) { return q->label == label; });
  return it == queues.end() ? nullptr : it->get();
}

void FakePlatform::runDetached(Task work, Task done) { detached.emplace_back(std::move(work), std::move(done)); }

bool FakePlatform::runDetachedWork() {
  if (detached.empty()) return false;
  std::pair<Task, Task> next = std::move(detached.front());
  detached.pop_front();
  next.first();
  // The completion is only posted, so it still needs runPending or settle to run.
  main.post(std::move(next.second));
  return true;
}

// Repeats until a whole pass finds nothing to do. If a queued task posts to the main thread and
// that task queues more work, pass one runs both, pass two runs the new work and pass three ends
// the loop. Detached work is not started here.
void FakePlatform::settle() {
  bool busy = true;
  while (busy) {
    busy = false;
    for (const auto& q : queues) busy |= q->drain();
    // Sampled before runPending, which empties the queue and does not report whether it ran
    // anything.
    busy |= main.pending() > 0;
    main.runPending();
  }
}

}  // namespace talvo::fake
