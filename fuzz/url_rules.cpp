// The trusted home check and the lab view's start file rule against the
// separate reading in rule_reading.h: any input on which they disagree stops
// the run. The first byte picks the rule, the rest is the URL text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/navigation_rules.h"
#include "bridge/trusted_home.h"
#include "fuzz/rule_reading.h"

namespace {

constexpr const char* kHost = "localhost";
constexpr const char* kStartFile = "/opt/talvo control/share/performance_lab_web/index.html";

[[noreturn]] void disagree(const char* rule, const std::string& url, bool application, bool reading) {
  std::fprintf(stderr, "%s: the application says %d, the separate reading %d, for \"%s\"\n", rule, application,
               reading, url.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string url(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    const bool application = talvo::trustedHomeURL(url, kHost);
    const bool reading = talvo::fuzz::trustedHome(url, kHost);
    if (application != reading) disagree("trusted home", url, application, reading);
  } else {
    talvo::platform::NavigationAction action;
    action.url = url;
    action.targetIsMainFrame = (data[0] & 2) != 0;
    const bool application = talvo::decideNavigation(talvo::ViewRole::Lab, action, kHost, kStartFile).allow;
    const std::optional<bool> reading = talvo::fuzz::labStartFile(url, kStartFile);
    if (reading && application != *reading) disagree("lab start file", url, application, *reading);
  }
  return 0;
}
