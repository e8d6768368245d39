// The seam between the platform-neutral core and a desktop backend: what the
// core asks of the desktop, one small interface per role (see the headers
// included here, each with its threads and lifetime). Features are handed
// only the roles they use (roles.h, views.h and the object headers); the
// whole Platform goes to the composition root alone. platform/gtk/ and
// platform/linux/ implement it with GTK 3, WebKitGTK 4.1 and GLib;
// platform/fake/ implements it deterministically for tests.
//
// Threads: Platform is used on the main thread only.
// Lifetime: the backend creates the Platform before the core and destroys it
// after; objects it hands out as unique_ptr belong to the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "platform/main_thread.h"
#include "platform/process_probe.h"
#include "platform/process_runner.h"
#include "platform/roles.h"
#include "platform/secret_store.h"
#include "platform/serial_queue.h"
#include "platform/timer.h"
#include "platform/views.h"

namespace talvo::platform {

class Platform : public QueueMaker,
                 public TimerMaker,
                 public DetachedWork,
                 public HttpsClientMaker,
                 public Desktop,
                 public Views {
 public:
  ~Platform() override = default;
  virtual MainThread& mainThread() = 0;
  virtual ProcessProbe& processProbe() = 0;
  virtual ProcessRunner& processRunner() = 0;
  virtual FileSystem& fileSystem() = 0;

  virtual std::vector<std::string> arguments() const = 0;
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
  // The folder of the application's own resources, next to the executable.
  virtual std::string resourceDir() const = 0;
  // XDG desktop folder, empty when there is none.
  virtual std::string desktopDir() const = 0;
  virtual std::string homeDir() const = 0;
  // The user's data folder, in which the application keeps a folder of its
  // own (the instance lock, the lab's reports): on Linux $XDG_DATA_HOME when
  // it is an absolute path, else ~/.local/share.
  virtual std::string dataFolder() const = 0;

  virtual void setAppDelegate(AppDelegate& delegate) = 0;
  virtual void installMenu(const std::vector<MenuItem>& items) = 0;
  // Ends the application; AppDelegate::willTerminate runs on the way out.
  virtual void quit() = 0;

  virtual std::unique_ptr<SecretStore> secretStore(const SecretItemId& item) = 0;
  virtual Defaults& defaults() = 0;
};

}  // namespace talvo::platform
