// The single-instance lock: an exclusive, non-blocking flock on an empty file
// in the user's data folder. Main thread, before the event loop starts.
#pragma once

#include <string>

namespace talvo {

// "<dataFolder>/TALVO-Trial-1.1.1/Control" for the user's data folder
// (Platform::dataFolder).
std::string lockFolderPath(const std::string& dataFolder);

// Creates the lock folder (missing parents too, default permissions; errors
// ignored), opens "cloud-controller.lock" in it without following a link and
// takes the lock. Returns the held descriptor (close-on-exec), or -1 when any
// step fails: the caller then behaves as a second instance.
int acquireInstanceLock(const std::string& lockFolder);

}  // namespace talvo
