// The scripts injected into the hosted page, read once at launch from the
// resource folder, and the main view's configuration built from them.
// Main thread (launch only).
#pragma once

#include <string>
#include <vector>

#include "platform/web_view.h"

namespace talvo {

// Concatenates the named files of a folder with the join format
// "\n<text>\n;", skipping files that are missing, unreadable, not UTF-8 (a NUL byte
// included) or empty.
std::string joinScriptFiles(const std::string& folder, const std::vector<std::string>& names);

struct StartScripts {
  std::string nativeUISource;  // the six start-up scripts, run again after each home load
  std::string labWebSource;    // the lab's page-side scripts
};

StartScripts readStartScripts(const std::string& resourceDir);

// The main view: persistent data, media without a gesture, the "talvoMac"
// handler, and the globals, lab availability, native UI and lab scripts in
// this order (the last two only when not empty).
platform::WebViewConfig mainViewConfig(const StartScripts& scripts);

}  // namespace talvo
