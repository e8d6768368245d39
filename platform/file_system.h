// The file-system calls that a careful writer needs beyond POSIX and that
// each system offers in its own way: an exclusive rename, files without a
// name, and a write-back hint. Each call acts on the caller's descriptors
// and paths relative to a folder's descriptor, and reports failure as -1
// with errno set, as the system calls do, so that a caller can fall back to
// the portable way where a file system refuses one.
//
// Threads: any thread; an implementation keeps no state between calls.
// Lifetime: the backend's object lives for the whole run (Platform hands it
// out); a test's stands in for it while the test lasts.
#pragma once

#include <cstdint>

namespace talvo::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Renames from to to, both in the folder directoryFD, failing with EEXIST
  // rather than replace an entry: 0, or -1. EINVAL or ENOSYS: this file
  // system or kernel cannot rename exclusively.
  virtual int renameNoReplace(int directoryFD, const char* from, const char* to) = 0;
  // A hard link named to, in the folder directoryFD, to its entry from: 0,
  // or -1 (EEXIST: the name is taken).
  virtual int link(int directoryFD, const char* from, const char* to) = 0;
  // A new regular file without a name in the folder directoryFD, mode 0600,
  // open for writing and closed on exec: a descriptor, or -1 where the file
  // system makes no such files.
  virtual int unnamedFile(int directoryFD) = 0;
  // Gives the file fd, made by unnamedFile, the name name in the folder
  // directoryFD, never replacing an entry: 0, or -1.
  virtual int nameUnnamedFile(int fd, int directoryFD, const char* name) = 0;
  // Starts writing length bytes of fd from offset back to disk without
  // waiting. Advisory: a write error still surfaces at the next fsync.
  virtual void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) = 0;
};

// This system's calls, from the backend the build chose; stateless, for the
// whole process. The composition root reaches it through Platform; tests and
// tools that need the real calls take it from here.
FileSystem& systemFileSystem();

}  // namespace talvo::platform
