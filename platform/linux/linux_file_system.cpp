// The file-system calls on Linux: renameat2 with RENAME_NOREPLACE, O_TMPFILE
// files named through /proc/self/fd, and sync_file_range.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/file_system.h"

namespace talvo::platform {

namespace {

class LinuxFileSystem final : public FileSystem {
 public:
  int renameNoReplace(int directoryFD, const char* from, const char* to) override {
    return ::renameat2(directoryFD, from, directoryFD, to, RENAME_NOREPLACE);
  }
  int link(int directoryFD, const char* from, const char* to) override {
    return ::linkat(directoryFD, from, directoryFD, to, 0);
  }
  int unnamedFile(int directoryFD) override {
    return ::openat(directoryFD, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  int nameUnnamedFile(int fd, int directoryFD, const char* name) override {
    // linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the descriptor's
    // /proc entry gives the same link without it (fails where /proc is absent).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), directoryFD, name, AT_SYMLINK_FOLLOW);
  }
  void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override {
    static_cast<void>(
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static LinuxFileSystem system;
  return system;
}

}  // namespace talvo::platform
