// Whether the web content runs in WebKit's sandbox; decided once at start-up,
// before any web process exists.
//
// With the sandbox on, WebKit starts every web process inside bubblewrap:
// mount, PID, network, IPC and UTS namespaces of its own, a file system that
// shows the system's libraries and only the folders WebKit or the application
// adds, and the session bus only through xdg-dbus-proxy. When bubblewrap
// cannot make those namespaces (a system without user namespaces, say) WebKit
// does not fall back: its web processes never start. So the application
// tries bubblewrap first and, when it fails, does not start at all rather than
// show a page from the network unconfined. Running without the sandbox is
// the user's explicit choice, TALVO_UNCONFINED_WEB_CONTENT=1, and is said on
// standard error at every start; so is WebKit's own switch,
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS, which WebKit obeys whatever the
// application asks.
//
// Threads: main thread (the probe runs bubblewrap and waits for it).
#pragma once

#include <functional>
#include <string>

namespace talvo::platform::gtk {

// The setting that runs the web content without the sandbox when it is "1".
inline constexpr const char* kUnconfinedSetting = "TALVO_UNCONFINED_WEB_CONTENT";
// WebKit's own switch: set to anything, WebKit leaves the sandbox off.
inline constexpr const char* kWebKitSandboxSwitch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

struct SandboxDecision {
  bool start = false;      // the application may start
  bool sandboxed = false;  // the web contexts ask for WebKit's sandbox
  std::string logLine;     // for standard error, English; empty when there is nothing to say
};

// unconfinedSetting and webkitSwitch: the two variables' values, null when
// unset. problem: why the sandbox cannot start here, empty when it can; asked
// only when the decision depends on it.
SandboxDecision decideWebSandbox(const char* unconfinedSetting, const char* webkitSwitch,
                                 const std::function<std::string()>& problem);

// Why WebKit's sandbox cannot start on this system, empty when it can: the
// two helpers WebKit runs are installed, and bubblewrap makes the namespaces
// WebKit asks it for and runs a program inside them.
std::string webSandboxProblem();

}  // namespace talvo::platform::gtk
