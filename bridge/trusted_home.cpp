/*
 * Compares parsed URLs, never raw text, with the service host and the home path; a URL that does
 * not parse is refused.
 */
#include "bridge/trusted_home.h"

#include "base/url.h"

namespace talvo {

bool isHomePath(std::string_view path) {
  const std::optional<std::string> decoded = decodedPath(path);
  // The whole decoded path must match, so a longer path below the home page fails.
  return decoded && (*decoded == kHomePath || *decoded == kHomePathSlash);
}

bool serviceHostURL(std::string_view url, std::string_view serviceHost, bool checkPort) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || parts->host != serviceHost) return false;
  // Here -1 means that the URL names no port, unlike the frame facts, where that is 0.
  return !checkPort || parts->port == -1 || parts->port == 443;
}

bool trustedHomeURL(std::string_view url, std::string_view serviceHost) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || parts->host != serviceHost) return false;
  if (parts->port != -1 && parts->port != 443) return false;
  return isHomePath(parts->path);
}

std::string homeURL(std::string_view serviceHost) {
  return "https://" + std::string(serviceHost) + std::string(kHomePath);
}

}  // namespace talvo
