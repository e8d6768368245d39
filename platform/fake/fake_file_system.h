// A file system for tests, made of calls that a test may replace one by one
// to play a file system or kernel that refuses one.
//
// Threads: whichever thread the code under test calls it on; the test sets
// the calls before handing it out. Lifetime: the test's; it must outlive
// what it is handed to.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/file_system.h"

namespace talvo::fake {

struct FileSystemCalls {
  std::function<int(int directoryFD, const char* from, const char* to)> renameNoReplace;
  std::function<int(int directoryFD, const char* from, const char* to)> link;
  std::function<int(int directoryFD)> unnamedFile;
  std::function<int(int fd, int directoryFD, const char* name)> nameUnnamedFile;
  std::function<void(int fd, std::uint64_t offset, std::uint64_t length)> startWriteBack;
};

// Each call passed on to system.
FileSystemCalls callsOf(platform::FileSystem& system);

// A system with none of the calls beyond POSIX: no exclusive rename (ENOSYS),
// no unnamed files (EOPNOTSUPP), linkat for links, no write-back hint. What
// the fake platform hands out.
FileSystemCalls portableCalls();

class FakeFileSystem final : public platform::FileSystem {
 public:
  explicit FakeFileSystem(FileSystemCalls calls = portableCalls()) : calls_(std::move(calls)) {}
  int renameNoReplace(int directoryFD, const char* from, const char* to) override {
    return calls_.renameNoReplace(directoryFD, from, to);
  }
  int link(int directoryFD, const char* from, const char* to) override { return calls_.link(directoryFD, from, to); }
  int unnamedFile(int directoryFD) override { return calls_.unnamedFile(directoryFD); }
  int nameUnnamedFile(int fd, int directoryFD, const char* name) override {
    return calls_.nameUnnamedFile(fd, directoryFD, name);
  }
  void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override {
    calls_.startWriteBack(fd, offset, length);
  }

 private:
  const FileSystemCalls calls_;
};

}  // namespace talvo::fake
