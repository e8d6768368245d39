// Local paths as the core needs them, with POSIX calls alone. Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace talvo {

// The file: URL of an absolute path, its bytes escaped the way desktop file
// managers and WebKit read them (RFC 3986 path characters kept, every other
// byte as %XX). Empty for a relative path.
std::optional<std::string> fileURL(const std::string& absolutePath);

// Makes path and any missing parent folders, each with mode (less the umask).
// True when path is a folder afterwards, an existing one or a link to one
// included; false with errno set otherwise.
bool makeFolders(const std::string& path, mode_t mode);

}  // namespace talvo
