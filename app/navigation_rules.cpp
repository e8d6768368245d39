/*
 * Sorts a navigation into load, hand to the browser, or neither. The lab view is settled first, by
 * file path alone; the main view's checks run in order and the first match wins.
 */
#include "app/navigation_rules.h"

#include "base/url.h"

namespace talvo {

NavigationDecision decideNavigation(ViewRole view, const platform::NavigationAction& action,
                                    std::string_view serviceHost, std::string_view labStartFile) {
  if (view == ViewRole::Lab) {
    std::optional<UrlParts> parts = parseUrl(action.url);
    std::optional<std::string> path = parts ? decodedPath(parts->path) : std::nullopt;
    // A path that fails to decode stays nullopt, which equals no string, so the load is refused.
    return {parts && parts->scheme == "file" && path == labStartFile, false};
  }
  if (action.targetIsMainFrame && trustedHomeURL(action.url, serviceHost)) return {true, false};
  if (action.targetIsMainFrame && action.url == "about:blank") return {true, false};
  if (action.type == platform::NavigationType::LinkActivated && serviceHostURL(action.url, serviceHost, true)) {
    return {false, true};
  }
  return {};
}

}  // namespace talvo
