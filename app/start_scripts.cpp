/*
 * Reads the injected scripts from disk into two joined strings and builds the main view's
 * configuration from them. An unusable file costs only its own script; when a whole group is
 * unusable its string stays empty and mainViewConfig adds no entry for it.
 */
#include "app/start_scripts.h"

#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell_texts.h"
#include "protocol/lab.h"

namespace talvo {

namespace {

// Sets text only on success. An empty file still returns true, because inserting nothing marks
// buffer as failed, not in; joinScriptFiles then drops the empty text.
bool readFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = std::move(buffer).str();
  return true;
}

}  // namespace

std::string joinScriptFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    std::string text;
    if (!readFile(std::filesystem::path(folder) / name, text)) continue;
    // A NUL byte counts as not UTF-8 too: a web view takes a script as C text,
    // which would end there.
    if (text.empty() || text.find('\0') != std::string::npos || !simdjson::validate_utf8(text.data(), text.size())) {
      continue;
    }
    // The newline before the semicolon ends a closing // comment, which would otherwise swallow
    // it. Files "a()" and "b()" give "\na()\n;\nb()\n;", so neither runs into the other.
    joined.append("\n").append(text).append("\n;");
  }
  return joined;
}

StartScripts readStartScripts(const std::string& resourceDir) {
  return {
      joinScriptFiles(resourceDir, {"native-ui-bootstrap.js", "home-layout.js", "remember-login.js",
                                    "session-presentation.js", "lab-owner-access.js", "home-window-size.js"}),
      joinScriptFiles((std::filesystem::path(resourceDir) / protocol::lab::kWebFolder).string(),
                      {"model.js", "diagnostics.js", "repairs.js", "viewer-bridge.js"}),
  };
}

platform::WebViewConfig mainViewConfig(const StartScripts& scripts) {
  platform::WebViewConfig config;
  config.persistentData = true;
  config.mediaNeedsGesture = false;
  config.messageHandlers = {kMainHandler};
  // HomePage::pageMessage checks this same limit again before it parses a body.
  config.maxMessageLength = kMaxPageMessageLength;
  config.scripts.push_back({kGlobalsScript, true});
  config.scripts.push_back({kLabAvailabilityScript, true});
  if (!scripts.nativeUISource.empty()) config.scripts.push_back({scripts.nativeUISource, false});
  if (!scripts.labWebSource.empty()) config.scripts.push_back({scripts.labWebSource, false});
  return config;
}

}  // namespace talvo
