#include "lab/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace talvo {

namespace {

bool syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// path's folder and last name, as dirname and basename give them: trailing
// slashes are not part of the name, a name without a folder is in ".".
std::pair<std::string, std::string> splitPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  std::string_view folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return {folder.empty() ? "/" : std::string(folder), std::string(path.substr(slash + 1))};
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view data) {
  const auto [folder, name] = splitPath(path);
  // A dot name: a file manager does not show the temporary file meanwhile.
  std::string temporary = folder + "/." + name + ".XXXXXX";
  // Mode 0600.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename is done; a folder that cannot be flushed still fails the
  // write, as the new name may not survive a crash.
  return syncFolder(folder);
}

}  // namespace talvo
