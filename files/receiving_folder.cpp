#include "files/receiving_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/local_files.h"
#include "files/transfer_rules.h"

namespace talvo::files {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0700;

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

}  // namespace

std::string pathIn(const std::string& parent, std::string_view name) {
  const std::size_t end = parent.find_last_not_of('/');
  // A parent of separators alone is the root.
  const std::string head = end == std::string::npos ? std::string() : parent.substr(0, end + 1);
  return head + "/" + std::string(name);
}

FolderCheck makeReceivingFolder(const std::string& path) {
  // An existing directory, or a link to one, counts as made; the lstat below
  // refuses anything that is not a real directory.
  if (!makeFolders(path, kFolderMode)) return {FolderCheck::Result::CannotMake, errno};
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return {FolderCheck::Result::CannotExamine, errno};
  if (!S_ISDIR(status.st_mode)) return {FolderCheck::Result::NotAFolder, 0};
  return {};
}

UniqueFd openFolder(const std::string& path) { return UniqueFd(::open(path.c_str(), kDirectoryFlags)); }

int probeFolder(int directoryFD) {
  const std::string probe = newProbeName();
  const UniqueFd fd(::openat(directoryFD, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return errno;
  // The probe only proves that a file can be created; its removal changes
  // nothing for the page.
  ::unlinkat(directoryFD, probe.c_str(), 0);
  return 0;
}

void removeLeftoverPartFiles(const std::string& path) {
  // The folder itself must not be a link, as for a transfer.
  const UniqueFd folder = openFolder(path);
  if (!folder.ok()) return;
  // The listing gets a descriptor of its own, which closedir closes.
  UniqueFd listingFD(::dup(folder.get()));
  if (!listingFD.ok()) return;
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listingFD.get()));
  if (!listing) return;
  static_cast<void>(listingFD.release());
  const uid_t user = ::geteuid();
  // Best effort, entry by entry: one that cannot be examined or removed stays.
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    if (!leftoverPartName(name)) continue;
    struct stat seen;
    if (::fstatat(folder.get(), name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != user) {
      continue;
    }
    // Opened only to ask for the lock that a live transfer holds; the same
    // file as examined, or nothing is done.
    const UniqueFd fd(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) continue;
    struct stat opened;
    if (::fstat(fd.get(), &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder.get(), name, 0);
    }
  }
}

}  // namespace talvo::files
