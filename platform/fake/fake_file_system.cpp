/*
 * Builds the sets of calls behind a FakeFileSystem: one passes each call on to another file
 * system, the other uses linkat alone and refuses the rest through errno, except the write-back
 * hint, which does nothing.
 */
#include "platform/fake/fake_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talvo::fake {

FileSystemCalls callsOf(platform::FileSystem& system) {
  // The lambdas keep a reference, so system must outlive the returned calls and their copies.
  return {
      [&system](int directoryFD, const char* from, const char* to) {
        return system.renameNoReplace(directoryFD, from, to);
      },
      [&system](int directoryFD, const char* from, const char* to) { return system.link(directoryFD, from, to); },
      [&system](int directoryFD) { return system.unnamedFile(directoryFD); },
      [&system](int fd, int directoryFD, const char* name) { return system.nameUnnamedFile(fd, directoryFD, name); },
      [&system](int fd, std::uint64_t offset, std::uint64_t length) { system.startWriteBack(fd, offset, length); },
  };
}

FileSystemCalls portableCalls() {
  return {
      [](int, const char*, const char*) {
        // A caller sees -1 with errno set, just as after a failed system call.
        errno = ENOSYS;
        return -1;
      },
      [](int directoryFD, const char* from, const char* to) { return ::linkat(directoryFD, from, directoryFD, to, 0); },
      [](int) {
        errno = EOPNOTSUPP;
        return -1;
      },
      [](int, int, const char*) {
        errno = EOPNOTSUPP;
        return -1;
      },
      [](int, std::uint64_t, std::uint64_t) {},
  };
}

}  // namespace talvo::fake
