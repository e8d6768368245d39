// The roles a feature is handed instead of the whole Platform: each is the
// few calls one kind of work needs, so a feature names exactly what it uses
// and a change to one role rebuilds only the features that use it. Platform
// (platform.h) implements them all and stays the factory at the composition
// root. Views lives in views.h, apart, because it brings in the web view and
// window headers.
//
// Threads: every call on the main thread, except where a role says otherwise.
// Lifetime: the backend owns the objects behind the roles for the whole run.
#pragma once

#include <memory>
#include <string>

#include "platform/https_client.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/timer.h"

namespace talvo::platform {

class QueueMaker {
 public:
  virtual ~QueueMaker() = default;
  virtual std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) = 0;
};

class TimerMaker {
 public:
  virtual ~TimerMaker() = default;
  // Calls fire every intervalSeconds on the main thread until the timer is destroyed.
  virtual std::unique_ptr<RepeatingTimer> startRepeatingTimer(double intervalSeconds, Task fire) = 0;
};

class DetachedWork {
 public:
  virtual ~DetachedWork() = default;
  // Runs work on a thread of its own and then done on the main thread.
  // Nothing waits for the work, quitting included; done is dropped when the
  // main loop has ended by then.
  virtual void runDetached(Task work, Task done) = 0;
};

class HttpsClientMaker {
 public:
  virtual ~HttpsClientMaker() = default;
  // A client for HTTPS GETs to the service host, trusting what this build trusts.
  virtual std::unique_ptr<HttpsClient> makeHttpsClient() = 0;
};

// What the desktop does for the application outside its own windows.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens a URL with the default handler (browser; file manager for a folder).
  virtual void openURL(const std::string& url) = 0;
  virtual void log(const std::string& line) = 0;
};

}  // namespace talvo::platform
