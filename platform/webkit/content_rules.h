// WebKit's content rules (its content blocker format): JSON text that every
// WebKit port compiles the same way, so any WebKit backend can share them.
// Pure functions; any thread.
#pragma once

#include <string>

namespace talvo::platform::webkit {

// The content rules that let a view load from the folder, given as a file URL
// ending in "/", and from nowhere else.
std::string folderOnlyRules(const std::string& folderURL);

}  // namespace talvo::platform::webkit
