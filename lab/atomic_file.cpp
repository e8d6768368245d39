#include "lab/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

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

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view data) {
  gchar* folderName = g_path_get_dirname(path.c_str());
  gchar* baseName = g_path_get_basename(path.c_str());
  const std::string folder = folderName;
  // A dot name: a file manager does not show the temporary file meanwhile.
  std::string temporary = folder + "/." + baseName + ".XXXXXX";
  g_free(folderName);
  g_free(baseName);
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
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
