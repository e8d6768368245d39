// Where the application's resource files are: "<exe dir>/../share/talvo-control",
// and its web extension: "<exe dir>/../lib/talvo-control/web-extensions"; the
// installed layout, which the build tree repeats (bin/ beside share/ and lib/).
// Nothing else is ever used: an application without those folders beside it
// has no resources and no page messages.
//
// Pure functions over the file system; any thread.
#pragma once

#include <optional>
#include <string>

namespace talvo::platform::gtk {

// The resource folder for an executable in exeDir (an absolute path); nothing
// when exeDir is empty or relative, or the folder is not there.
std::optional<std::string> resourceDirFor(const std::string& exeDir);

// The web extension folder for an executable in exeDir, on the same terms.
std::optional<std::string> webExtensionDirFor(const std::string& exeDir);

// The folder of the running executable (/proc/self/exe), empty when unknown.
std::string executableDir();

}  // namespace talvo::platform::gtk
