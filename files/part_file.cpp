#include "files/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "files/transfer_rules.h"

namespace talvo::files {

namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0600;
constexpr int kMaxCounter = 9999;
constexpr std::uint64_t kWriteBehindStretch = 8u << 20;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The part file named part in the folder, its lock held before the name
// shows: a transfer holds a shared lock on its part file while it lasts,
// released with the process however it ends; another copy's start-up
// clean-up needs the exclusive lock, so it leaves the file alone. The file is
// made without a name and locked, given its part name, then opened by that
// name and locked again before the first descriptor goes: the clean-up never
// sees the part name unlocked, and the descriptor kept carries the name.
UniqueFd makeLockedPartFile(int directoryFD, const std::string& part, platform::FileSystem& fileSystem) {
  const auto byName = [directoryFD, &part] {
    // File systems without unnamed files (NFS, many FUSE ones), or no way to
    // name one: made by name and locked at once.
    UniqueFd fd(::openat(directoryFD, part.c_str(), kNewFileFlags, kNewFileMode));
    if (fd.ok()) ::flock(fd.get(), LOCK_SH | LOCK_NB);
    return fd;
  };
  const UniqueFd unnamed(fileSystem.unnamedFile(directoryFD));
  if (!unnamed.ok()) return byName();
  if (::flock(unnamed.get(), LOCK_SH | LOCK_NB) != 0 ||
      fileSystem.nameUnnamedFile(unnamed.get(), directoryFD, part.c_str()) != 0) {
    return byName();
  }
  UniqueFd fd(::openat(directoryFD, part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat made {};
  struct stat named {};
  const bool same =
      fd.ok() && ::fstat(unnamed.get(), &made) == 0 && ::fstat(fd.get(), &named) == 0 && sameFile(made, named);
  if (!same || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    // Only an entry that is still the file made here is removed.
    if (same) ::unlinkat(directoryFD, part.c_str(), 0);
    return UniqueFd();
  }
  return fd;
}

}  // namespace

std::unique_ptr<PartFile> PartFile::create(UniqueFd folder, std::string folderPath, platform::FileSystem& fileSystem) {
  std::string part = newPartName();
  UniqueFd file = makeLockedPartFile(folder.get(), part, fileSystem);
  if (!file.ok()) return nullptr;
  return std::unique_ptr<PartFile>(
      new PartFile(std::move(folder), std::move(file), std::move(folderPath), std::move(part), fileSystem));
}

PartFile::PartFile(UniqueFd folder, UniqueFd file, std::string folderPath, std::string partName,
                   platform::FileSystem& fileSystem)
    : fileSystem_(fileSystem),
      folder_(std::move(folder)),
      file_(std::move(file)),
      folderPath_(std::move(folderPath)),
      partName_(std::move(partName)) {}

PartFile::~PartFile() {
  // Best effort: a failed unlink leaves nothing the page could act on.
  if (!partName_.empty()) ::unlinkat(folder_.get(), partName_.c_str(), 0);
}

bool PartFile::append(const unsigned char* data, std::size_t length) {
  if (!writeAll(file_.get(), std::string_view(reinterpret_cast<const char*>(data), length))) return false;
  written_ += length;
  // Start writing each full stretch back to disk while the transfer goes on,
  // so that the fsync at the finish has little left to wait for.
  if (written_ - writeBehindFrom_ >= kWriteBehindStretch) {
    fileSystem_.startWriteBack(file_.get(), writeBehindFrom_, written_ - writeBehindFrom_);
    writeBehindFrom_ = written_;
  }
  return true;
}

bool PartFile::folderUnchanged() const {
  struct stat atPath;
  if (::lstat(folderPath_.c_str(), &atPath) != 0 || !S_ISDIR(atPath.st_mode)) return false;
  struct stat held;
  if (::fstat(folder_.get(), &held) != 0) return false;
  return sameFile(atPath, held);
}

bool PartFile::sync() { return ::fsync(file_.get()) == 0; }

void PartFile::syncFolder() { static_cast<void>(::fsync(folder_.get())); }

std::optional<std::string> PartFile::giveFinalName(const std::string& wanted, int* error) {
  // NFS and many FUSE file systems refuse the exclusive rename (EINVAL; ENOSYS
  // on kernels without renameat2). Once refused, every candidate is taken by
  // a hard link instead, which also fails with EEXIST rather than replace.
  bool renameRefused = false;
  for (int n = 0; n <= kMaxCounter; ++n) {
    std::string candidate = n == 0 ? wanted : countedName(wanted, n);
    *error = takeName(candidate, renameRefused);
    if (*error == 0) {
      partName_.clear();
      return candidate;
    }
    if (*error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

int PartFile::takeName(const std::string& candidate, bool& renameRefused) {
  int code = 0;
  if (!renameRefused && fileSystem_.renameNoReplace(folder_.get(), partName_.c_str(), candidate.c_str()) != 0) {
    code = errno;
    if (code != EINVAL && code != ENOSYS) return code;
    renameRefused = true;
  }
  if (renameRefused) code = linkFinalName(candidate);
  // The part name is reached by path, so whoever can write in the folder can
  // put another file there after the data's sync. The name given must hold
  // the file written through our descriptor; anything else goes back to the
  // part name (removed with the transfer) and the file counts as gone.
  if (code != 0 || namesPartFile(candidate)) return code;
  if (fileSystem_.renameNoReplace(folder_.get(), candidate.c_str(), partName_.c_str()) != 0) {
    static_cast<void>(::unlinkat(folder_.get(), candidate.c_str(), 0));
  }
  return ESTALE;
}

int PartFile::linkFinalName(const std::string& candidate) {
  if (fileSystem_.link(folder_.get(), partName_.c_str(), candidate.c_str()) != 0) {
    const int code = errno;
    // Over NFS a retried request can report EEXIST for the link that its
    // first transmission made: the entry is ours when it is the part file.
    if (code != EEXIST || !namesPartFile(candidate)) return code;
  }
  // The part name goes only once the file has its final one, so the data
  // always has a name. Should this unlink fail, the file is still complete
  // under its final name and is reported as saved; the hidden part name stays.
  static_cast<void>(::unlinkat(folder_.get(), partName_.c_str(), 0));
  return 0;
}

bool PartFile::namesPartFile(const std::string& candidate) const {
  struct stat entry;
  struct stat part;
  return ::fstatat(folder_.get(), candidate.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(file_.get(), &part) == 0 && sameFile(entry, part);
}

}  // namespace talvo::files
