/*
 * Writes a whole buffer, calling write again after a partial count or EINTR and giving up on other
 * errors.
 */
#include "base/unique_fd.h"

#include <cerrno>

namespace talvo {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace talvo
