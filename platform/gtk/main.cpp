// Process entry: the single-instance lock, then either the application or a
// silent hand-over to the copy that already runs.
//
// The first process to take the lock registers the GtkApplication
// "com.talvo.zudud111.control", creates the platform and the one controller
// at startup and runs the main loop. A launch that cannot take the lock asks
// the running copy over D-Bus to come to the front ("activate") and exits 0,
// without a window and without a message, also when there is no session bus
// or no running copy.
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

namespace {

// What the application's signal handlers share; lives on main()'s stack for
// the whole main loop. Main thread only.
struct Launch {
  std::vector<std::string> arguments;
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
  // Hidden windows must not end the application; only Quit does.
  g_application_hold(application);
  launch->platform = std::make_unique<talvo::platform::gtk::GtkPlatform>(GTK_APPLICATION(application),
                                                                         launch->arguments, *resourceDir);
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
  if (launch->cloud) launch->cloud->reopen();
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

}  // namespace

int main(int argc, char** argv) {
  const int lock = talvo::acquireInstanceLock(talvo::lockFolderPath(g_get_user_data_dir()));
  if (lock < 0) {
    activateRunningCopy();
    return 0;
  }

  Launch launch;
  launch.arguments.assign(argv, argv + argc);
  GtkApplication* application = gtk_application_new(talvo::settings::kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "startup", G_CALLBACK(onStartup), &launch);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), &launch);
  // The process's arguments go to the controller, not to GApplication's own
  // option parser, which would refuse "--development".
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);

  launch.cloud.reset();
  launch.platform.reset();
  g_object_unref(application);
  // The lock is held until here, for the whole life of the application.
  close(lock);
  return status;
}
