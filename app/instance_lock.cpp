/*
 * Builds the lock folder's path and takes the lock there, which lasts while the returned
 * descriptor stays open.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "build_settings.h"

namespace talvo {

std::string lockFolderPath(const std::string& dataFolder) {
  return (std::filesystem::path(dataFolder) / settings::kDataFolderNames[0] / settings::kDataFolderNames[1]).string();
}

int acquireInstanceLock(const std::string& lockFolder) {
  std::error_code ignored;  // a folder that cannot be made shows up as a failed open
  std::filesystem::create_directories(lockFolder, ignored);
  const std::string path = (std::filesystem::path(lockFolder) / "cloud-controller.lock").string();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // LOCK_NB makes a second instance fail at once instead of waiting. The kernel drops the lock
  // when its holder dies, so a leftover file blocks nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace talvo
