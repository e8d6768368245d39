// Where the application's resource files are: the installed layout
// "<exe dir>/../share/talvo-control" when it exists, else the source tree's
// resources/ folder compiled into build-tree runs.
//
// Pure functions over the file system; any thread.
#pragma once

#include <string>

namespace talvo::platform::gtk {

// The resource folder for an executable in exeDir.
std::string resourceDirFor(const std::string& exeDir, const std::string& buildTreeDir);

// The folder of the running executable (/proc/self/exe), empty when unknown.
std::string executableDir();

}  // namespace talvo::platform::gtk
