/*
 * Splits URL text into scheme, host, port and path, and decodes path escapes separately. parseUrl
 * narrows a view of the text step by step: scheme, then query and fragment, then authority, and
 * what is left becomes the path. Malformed input ends in nullopt at the first rule it breaks.
 */
#include "base/url.h"

namespace talvo {

namespace {

// ASCII classes by hand: the C library's depend on the locale.
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of an ASCII hexadecimal digit, or -1.
int hexValue(char c) {
  if (asciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits and + - . may stand in a scheme but not begin it, so "1http" is refused.
bool schemeChar(char c, bool first) {
  if (asciiLetter(c)) return true;
  return !first && (asciiDigit(c) || c == '+' || c == '-' || c == '.');
}

// Removes "." and ".." segments from a path as written (the usual reading of
// a hierarchical path); escaped dots are ordinary characters here.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  // Example: "/a/./b/../c" first moves "/a" to out, then "/b"; "/../" takes "/b" off again, and
  // "/c" makes "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Two characters, not three: the second slash stays to begin the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment kept. With nothing left to drop, out stays empty, so "/../../a"
      // gives "/a".
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading slash moves together with its segment.
      const std::size_t next = in.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, length));
      in.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!schemeChar(url[i], i == 0)) return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Cut before the authority is read, so a '/' or '@' in the query cannot shift where the host
  // ends.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last '@' ends the user information, so one inside it does not become part of the host.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
      // The colons of a bracketed IPv6 host are not port separators; only what follows the ']' can
      // give a port.
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      parts.host = std::string(authority.substr(1, close - 1));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) return std::nullopt;
      if (!after.empty()) port = after.substr(1);
    } else {
      const std::size_t portColon = authority.find(':');
      parts.host = std::string(authority.substr(0, portColon));
      if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
    }
    if (!port.empty()) {
      int value = 0;
      for (char c : port) {
        if (!asciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value never passes 65535 * 10 + 9 and cannot overflow,
        // however long the port is.
        if (value > 65535) return std::nullopt;
      }
      parts.port = value;
    }
  }
  parts.path = removeDotSegments(rest);
  return parts;
}

std::optional<std::string> decodedPath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded.push_back(path[i]);
      continue;
    }
    // Both digits must lie inside the path: "/a%2" has size 4 and '%' at 2, so 4 >= 4 refuses it.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For %E9 this is 14 * 16 + 9 = 233, kept as a raw byte; the result need not be valid UTF-8.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '/' || byte == '\0') return std::nullopt;
    decoded.push_back(byte);
    // Skips the two digits; the loop's own step passes the '%'. Decoded bytes are not read again,
    // so %2541 gives "%41".
    i += 2;
  }
  return decoded;
}

}  // namespace talvo
