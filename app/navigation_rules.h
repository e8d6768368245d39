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

// The pieces of an absolute URL that the rules look at, read from the text as
// written: the scheme without case folding, the host, the port, and the path
// with its dot segments removed but its escapes kept. User information, query
// and fragment are skipped unread, so any bytes may stand in them. Empty when
// the scheme or the port is malformed.
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = -1;  // -1 when the URL gives none
  std::string path;
};
std::optional<UrlParts> parseUrl(std::string_view url);

// A path read by parseUrl with its escapes decoded, for comparing with a fixed
// path. Empty when an escape is malformed or stands for "/" or NUL: the server
// would see a different resource (or none) than the decoded text names.
std::optional<std::string> decodedPath(std::string_view path);

// True when the path, decoded, is the home path with or without the trailing
// slash.
bool isHomePath(std::string_view path);

// Scheme "https", host equal to serviceHost (case-sensitive), no port or 443,
// and a percent-decoded path equal to the home path with or without the
// trailing slash. Query, fragment and user information are not looked at.
bool trustedHomeURL(std::string_view url, std::string_view serviceHost);

// Scheme "https" and host equal to serviceHost; with checkPort also no port or
// port 443.
bool serviceHostURL(std::string_view url, std::string_view serviceHost, bool checkPort);

// The home URL that load() asks for.
std::string homeURL(std::string_view serviceHost);

// The common gate for a "talvoMac" message, in two halves so that the frame
// facts are checked before the body is parsed. The frame half: it was posted
// by the main view (fromMainView), both the posting frame's URL and the view's
// current URL are the trusted home page, the frame is the main frame, and its
// origin is https on the service host.
bool pageFramePassesGate(const platform::FrameFacts& frame, bool fromMainView, std::string_view viewURL,
                         std::string_view serviceHost);
// The body half: the body is an object and its "type" is a string.
bool pageBodyPassesGate(const nlohmann::json& body);

struct NavigationDecision {
  bool allow = false;
  bool openInBrowser = false;  // cancel, and open the URL in the default browser
};

// The decision table for a navigation action of the main view or the lab view.
// labStartFile is the absolute path of the lab's start file.
NavigationDecision decideNavigation(platform::ViewKind view, const platform::NavigationAction& action,
                                    std::string_view serviceHost, std::string_view labStartFile);

}  // namespace talvo
