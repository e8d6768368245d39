// Reading URL text for the trust rules. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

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

}  // namespace talvo
