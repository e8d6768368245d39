// The trusted home check and the navigation decision table. Pure functions of
// their arguments; main thread (they are cheap and keep no state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace talvo {

inline constexpr std::string_view kHomePath = "/trial/1.1.1/preview";
inline constexpr std::string_view kHomePathSlash = "/trial/1.1.1/preview/";

// The pieces of an absolute URL that the rules look at. The scheme is taken
// exactly as written (no case folding); the path is percent-decoded.
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = -1;  // -1 when the URL gives none
  std::string path;
};
std::optional<UrlParts> parseUrl(std::string_view url);

// Scheme "https", host equal to serviceHost (case-sensitive), no port or 443,
// and a percent-decoded path equal to the home path with or without the
// trailing slash. Query, fragment and user information are not looked at.
bool trustedHomeURL(std::string_view url, std::string_view serviceHost);

// Scheme "https" and host equal to serviceHost; with checkPort also no port or
// port 443.
bool serviceHostURL(std::string_view url, std::string_view serviceHost, bool checkPort);

// The home URL that load() asks for.
std::string homeURL(std::string_view serviceHost);

// The common gate for a "talvoMac" message: the body is an object, it was
// posted by the main view (fromMainView), both the posting frame's URL and the
// view's current URL are the trusted home page, the frame is the main frame,
// its origin is https on the service host, and "type" is a string.
bool pagePostPassesGate(const platform::FrameFacts& frame, const nlohmann::json& body, bool fromMainView,
                        std::string_view viewURL, std::string_view serviceHost);

struct NavigationDecision {
  bool allow = false;
  bool openInBrowser = false;  // cancel, and open the URL in the default browser
};

// The decision table for a navigation action of the main view or the lab view.
// labStartFile is the absolute path of the lab's start file.
NavigationDecision decideNavigation(platform::ViewKind view, const platform::NavigationAction& action,
                                    std::string_view serviceHost, std::string_view labStartFile);

}  // namespace talvo
