// Process entry: the single-instance lock, then either the application or a
// silent hand-over to the copy that already runs.
//
// The process that takes the lock always becomes the application: it
// registers the GtkApplication "com.talvo.zudud111.control", creates the
// platform and the one controller at startup, runs the main loop and exits 0.
// A launch that cannot take the lock asks the running copy over D-Bus to come
// to the front ("activate") and exits 0, without a window and without a
// message, also when there is no session bus or no running copy.
//
// The lock holder first makes sure WebKit's sandbox can start (see
// platform/gtk/web_sandbox.h); when it cannot, the process says why on
// standard error and exits 1 before any window or web process exists.
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/instance_lock.h"
#include "app/talvo_cloud.h"
#include "build_settings.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/resource_dir.h"
#include "platform/gtk/web_sandbox.h"

namespace {

// What the application's signal handlers share; lives on main()'s stack for
// the whole main loop. Main thread only.
struct Launch {
  std::vector<std::string> arguments;
  bool webSandbox = true;
  std::unique_ptr<talvo::platform::gtk::GtkPlatform> platform;
  std::unique_ptr<talvo::TALVOCloud> cloud;
  bool launchActivationSeen = false;
};

void onStartup(GApplication* application, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  // Resources come only from beside the executable; a copy without them is
  // not installed completely and does not start.
  const std::string exeDir = talvo::platform::gtk::executableDir();
  const std::optional<std::string> resourceDir = talvo::platform::gtk::resourceDirFor(exeDir);
  if (!resourceDir) {
    g_printerr("talvo-control: no resource folder %s/../share/talvo-control\n", exeDir.c_str());
    g_application_quit(application);
    return;
  }
  const std::optional<std::string> extensionDir = talvo::platform::gtk::webExtensionDirFor(exeDir);
  if (!extensionDir) {
    g_printerr("talvo-control: no web extension folder %s/../lib/talvo-control/web-extensions\n", exeDir.c_str());
    g_application_quit(application);
    return;
  }
  // Hidden windows must not end the application; only Quit does.
  g_application_hold(application);
  launch->platform = std::make_unique<talvo::platform::gtk::GtkPlatform>(
      GTK_APPLICATION(application), launch->arguments, *resourceDir, *extensionDir, launch->webSandbox);
  launch->cloud = std::make_unique<talvo::TALVOCloud>(*launch->platform);
  launch->cloud->applicationDidFinishLaunching();
}

void onActivate(GApplication*, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  // The first activation is this process's own launch; later ones come from
  // second launches.
  if (!launch->launchActivationSeen) {
    launch->launchActivationSeen = true;
    return;
  }
  if (launch->platform) launch->platform->reopen();
}

// The second-instance path. A plain GApplication that never becomes the
// primary instance: it needs no display, and registering fails quietly when
// no copy owns the name.
void activateRunningCopy() {
  GApplication* launcher = g_application_new(talvo::settings::kApplicationId, G_APPLICATION_IS_LAUNCHER);
  if (g_application_register(launcher, nullptr, nullptr) && g_application_get_is_remote(launcher)) {
    g_application_activate(launcher);
    // The activation is sent without waiting for a reply; make sure it has
    // left before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(launcher)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  g_object_unref(launcher);
}

GtkApplication* newApplication(Launch& launch, GApplicationFlags flags) {
  GtkApplication* application = gtk_application_new(talvo::settings::kApplicationId, flags);
  // Known to the session manager, the application quits through its one
  // path when the session ends.
  g_object_set(application, "register-session", TRUE, nullptr);
  g_signal_connect(application, "startup", G_CALLBACK(onStartup), &launch);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), &launch);
  return application;
}

// The application for the process that holds the lock. The lock only rules
// out other copies under the same data folder; the application id may still
// be owned on the session bus by a copy under another data folder, or be
// refused by the bus. Registering as the primary instance then would hand
// this launch over to that copy or end it, so the process runs as a
// non-unique instance instead: it requests no bus name, so later launches
// activate the copy that owns it. Registering first, rather than asking
// whether the name has an owner, leaves no moment in which another copy could
// take the name in between.
GtkApplication* lockHolderApplication(Launch& launch) {
  GtkApplication* primary = newApplication(launch, G_APPLICATION_DEFAULT_FLAGS);
  // Registration emits "startup" when it makes this process the primary
  // instance. Its failure is not an error here: it only selects the
  // non-unique instance, whose registration requests no name.
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(primary), nullptr, &error) &&
      !g_application_get_is_remote(G_APPLICATION(primary))) {
    return primary;
  }
  g_clear_error(&error);
  g_object_unref(primary);
  return newApplication(launch, G_APPLICATION_NON_UNIQUE);
}

}  // namespace

int main(int argc, char** argv) {
  const int lock = talvo::acquireInstanceLock(talvo::lockFolderPath(talvo::platform::gtk::userDataFolder()));
  if (lock < 0) {
    activateRunningCopy();
    return 0;
  }

  const talvo::platform::gtk::SandboxDecision sandbox = talvo::platform::gtk::decideWebSandbox(
      g_getenv(talvo::platform::gtk::kUnconfinedSetting), g_getenv(talvo::platform::gtk::kWebKitSandboxSwitch),
      talvo::platform::gtk::webSandboxProblem);
  if (!sandbox.logLine.empty()) g_printerr("%s\n", sandbox.logLine.c_str());
  if (!sandbox.start) {
    close(lock);
    return 1;
  }

  // The program name, which GTK gives the windows as their class, is the
  // application id: the desktop entry names it as StartupWMClass, so that a
  // launcher ties the window to its entry.
  g_set_prgname(talvo::settings::kApplicationId);
  Launch launch;
  launch.arguments.assign(argv, argv + argc);
  launch.webSandbox = sandbox.sandboxed;
  GtkApplication* application = lockHolderApplication(launch);
  // The process's arguments go to the controller, not to GApplication's own
  // option parser, which would refuse "--development". The run's status is
  // not the process's: the application ends with 0 however its loop ended.
  static_cast<void>(g_application_run(G_APPLICATION(application), 0, nullptr));

  launch.cloud.reset();
  launch.platform.reset();
  g_object_unref(application);
  // The lock is held until here, for the whole life of the application.
  close(lock);
  return 0;
}
