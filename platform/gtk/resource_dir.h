// Where the application's resource files are: "<exe dir>/../share/talvo-control",
// the installed layout, which the build tree repeats (bin/ beside share/).
// Nothing else is ever used: an application without that folder beside it
// has no resources.
//
// Pure functions over the file system; any thread.
#pragma once

#include <optional>
#include <string>

namespace talvo::platform::gtk {

// The resource folder for an executable in exeDir (an absolute path); nothing
// when exeDir is empty or relative, or the folder is not there.
std::optional<std::string> resourceDirFor(const std::string& exeDir);

// The folder of the running executable (/proc/self/exe), empty when unknown.
std::string executableDir();

}  // namespace talvo::platform::gtk
