/*
 * Builds file: URLs and creates chains of folders, working on the bytes of the path. Neither
 * function keeps state; bad input or a failed call comes back as nullopt from one, and as false
 * with errno from the other.
 */
#include "base/local_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace talvo {

namespace {

bool keptInPath(unsigned char c) {
  // '%' is absent, so a literal percent becomes %25 and cannot be read as an escape.
  constexpr std::string_view kKept = "!$&'()*+,-./:=@_~";
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c != '\0' && kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<std::string> fileURL(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + absolutePath.size());
  for (const char byte : absolutePath) {
    const auto c = static_cast<unsigned char>(byte);
    if (keptInPath(c)) {
      url += byte;
    } else {
      url += '%';
      // High four bits first: 0xC3 gives kHex[12] and kHex[3], so %C3.
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

bool makeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Each prefix ending before a '/' is a parent; the whole path comes last.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    // Doubled slashes yield prefixes ending in '/': "/a//b" gives "/a", "/a/" (skipped), "/a//b".
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0) {
      // Saved because the stat in isFolder may overwrite errno.
      const int error = errno;
      if (error != EEXIST || !isFolder(prefix)) {
        errno = error == EEXIST ? ENOTDIR : error;
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace talvo
