// A second, separately written reading of the trust rules, for the fuzz
// targets to compare with the application's: the trusted home address, the
// lab start file address and the frame half of the gate. Written for clarity,
// not speed: the URL is cut into pieces step by step and the path is
// normalised segment by segment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::fuzz {

// The path with "." and ".." segments resolved; the path starts with "/".
inline std::string resolveSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool endsInFolder = false;
  std::size_t from = 1;
  while (true) {
    const std::size_t slash = path.find('/', from);
    const std::string_view segment = path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      endsInFolder = last;
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      endsInFolder = last;
    } else {
      kept.push_back(segment);
      endsInFolder = false;
    }
    if (last) break;
    from = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (endsInFolder || out.empty()) out += '/';
  return out;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded; empty when an escape is cut short, not hexadecimal, or
// stands for "/" or NUL (it would name another resource than its text).
inline std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '/' || byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

inline bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host and port of an authority (user information already removed); the
// port is -1 when none is written, -2 when it is malformed or above 65535.
struct HostPort {
  std::string_view host;
  long port = -1;
};
inline std::optional<HostPort> readAuthority(std::string_view authority) {
  HostPort result;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (hasPort && !portText.empty()) {
    if (!allDigits(portText)) return std::nullopt;
    // Leading zeros do not change the value.
    std::size_t first = portText.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? std::string_view("0") : portText.substr(first);
    if (significant.size() > 5 || std::stol(std::string(significant)) > 65535) return std::nullopt;
    result.port = std::stol(std::string(significant));
  }
  return result;
}

// scheme ":" "//" authority path, with query and fragment dropped. The
// authority is empty and the path is all of the rest when there is no "//".
struct Pieces {
  std::string_view scheme, authority, path;
  bool hasAuthority = false;
};
inline std::optional<Pieces> cut(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Pieces pieces;
  pieces.scheme = url.substr(0, colon);
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  const std::size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    pieces.hasAuthority = true;
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    pieces.authority = rest.substr(0, slash);
    pieces.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    const std::size_t at = pieces.authority.rfind('@');
    if (at != std::string_view::npos) pieces.authority = pieces.authority.substr(at + 1);
  } else {
    pieces.path = rest;
  }
  return pieces;
}

// https, the service host exactly, port absent or 443, and the decoded,
// normalised path one of the two home paths.
inline bool trustedHome(std::string_view url, std::string_view serviceHost) {
  const std::optional<Pieces> pieces = cut(url);
  if (!pieces || pieces->scheme != "https" || !pieces->hasAuthority) return false;
  const std::optional<HostPort> hostPort = readAuthority(pieces->authority);
  if (!hostPort || hostPort->host != serviceHost) return false;
  if (hostPort->port != -1 && hostPort->port != 443) return false;
  if (pieces->path.empty()) return false;
  const std::optional<std::string> path = percentDecoded(resolveSegments(pieces->path));
  return path && (*path == "/trial/1.1.1/preview" || *path == "/trial/1.1.1/preview/");
}

// A file URL whose decoded, normalised path is the start file. Only URLs whose
// path is absolute are judged (what a web view hands over); nullopt otherwise.
inline std::optional<bool> labStartFile(std::string_view url, std::string_view startFile) {
  const std::optional<Pieces> pieces = cut(url);
  if (!pieces) return false;
  if (pieces->hasAuthority && pieces->path.empty()) return pieces->scheme == "file" && startFile.empty();
  if (pieces->path.empty() || pieces->path[0] != '/') return std::nullopt;
  if (pieces->scheme != "file") return false;
  if (pieces->hasAuthority) {
    // A malformed port makes the URL unreadable.
    if (!readAuthority(pieces->authority)) return false;
  }
  const std::optional<std::string> path = percentDecoded(resolveSegments(pieces->path));
  return path && *path == startFile;
}

}  // namespace talvo::fuzz
