/*
 * Settles at start-up whether web content may run and whether it is sandboxed. The decision takes
 * the two settings and the probe as arguments and reads no environment itself, so it can be tested
 * without bubblewrap. The probe answers with a reason, empty meaning no problem, and that reason
 * ends up in the log line of a refusal.
 */
#include "platform/gtk/web_sandbox.h"

#include <glib.h>
#include <unistd.h>

#include <string_view>

namespace talvo::platform::gtk {

namespace {

// The paths WebKitGTK was built with; it runs no other copy of either.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDBusProxy = "/usr/bin/xdg-dbus-proxy";

// The first line of a helper's error output, or the fallback.
std::string firstLine(const char* text, const std::string& fallback) {
  // Null counts as empty. Text without a newline is kept whole, while "\nmore" has an empty first
  // line and gives the fallback.
  std::string_view line = text ? text : "";
  line = line.substr(0, line.find('\n'));
  return line.empty() ? fallback : std::string(line);
}

}  // namespace

SandboxDecision decideWebSandbox(const char* unconfinedSetting, const char* webkitSwitch,
                                 const std::function<std::string()>& problem) {
  // Comes before the switch and the probe, so 1 wins over both. g_strcmp0 accepts null; "yes" or
  // "" falls through.
  if (g_strcmp0(unconfinedSetting, "1") == 0) {
    return {true, false,
            std::string("talvo-control: ") + kUnconfinedSetting +
                "=1: the web content runs without WebKit's sandbox, with this user's rights"};
  }
  if (webkitSwitch) {
    return {true, false,
            std::string("talvo-control: ") + kWebKitSandboxSwitch +
                " is set: WebKit runs the web content without its sandbox, with this user's rights"};
  }
  const std::string why = problem();
  if (why.empty()) return {true, true, {}};
  return {false, false,
          "talvo-control: WebKit's sandbox cannot start here (" + why +
              "), and the page is not shown without it. Install bubblewrap and xdg-dbus-proxy and allow "
              "user namespaces, or set " + kUnconfinedSetting + "=1 to run the web content unconfined."};
}

std::string webSandboxProblem() {
  for (const char* helper : {kBubblewrap, kDBusProxy}) {
    if (access(helper, X_OK) != 0) return std::string(helper) + " is missing";
  }
  // The namespaces WebKit asks bubblewrap for around a web process.
  const gchar* const argv[] = {kBubblewrap,     "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                               "--ro-bind",     "/",             "/",             "--proc",        "/proc",
                               "--dev",         "/dev",          "--die-with-parent", "--",        "/bin/true",
                               nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Blocks until bwrap exits. False means it could not be launched, so the reason comes from the
  // GError, copied before that is cleared.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    std::string why = std::string(kBubblewrap) + " does not run: " + error->message;
    g_clear_error(&error);
    g_free(errors);
    return why;
  }
  std::string why;
  // A launched bwrap can still fail: a non-zero exit or a signal makes the first line of its error
  // output the reason.
  if (!g_spawn_check_wait_status(status, nullptr)) why = firstLine(errors, "bubblewrap failed");
  g_free(errors);
  return why;
}

}  // namespace talvo::platform::gtk
