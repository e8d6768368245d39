// One transfer's file on disk: the receiving folder held by its descriptor,
// the hidden part file made and locked in it, the bytes appended to it, and
// the final name given to it without ever replacing an entry. Destruction
// removes the part file unless it has its final name, and closes both
// descriptors.
//
// Threads: belongs to its owner's queue (the receiver's: the file queue); not
// shared. The file system calls run on that queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "platform/file_system.h"

namespace talvo::files {

class PartFile {
 public:
  // Makes a part file (newPartName) in folder, whose path is folderPath, and
  // holds a shared lock on it for its life; empty when it cannot be made.
  static std::unique_ptr<PartFile> create(UniqueFd folder, std::string folderPath, platform::FileSystem& fileSystem);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Appends the bytes; false when not all were written.
  bool append(const unsigned char* data, std::size_t length);
  std::uint64_t written() const { return written_; }

  // Whether the folder path still names the directory held (same device and
  // inode), a link there counting as another entry.
  bool folderUnchanged() const;
  const std::string& folderPath() const { return folderPath_; }

  // Syncs the file's data to disk.
  bool sync();
  // Gives the file the name wanted, or the first free "name (n)" (n up to
  // 9999), by an exclusive rename or, where the file system refuses that, a
  // hard link and then the removal of the part name. The name given, or empty
  // with the errno of the failure in *error (EEXIST: every name taken;
  // ESTALE: the entry named was not the file written).
  std::optional<std::string> giveFinalName(const std::string& wanted, int* error);
  // Syncs the folder's entries, so that the final name survives a crash.
  // Advisory: the file already has its name and its data is on disk.
  void syncFolder();

 private:
  PartFile(UniqueFd folder, UniqueFd file, std::string folderPath, std::string partName,
           platform::FileSystem& fileSystem);

  // Gives the part file the name candidate: 0, or the errno of the failure.
  int takeName(const std::string& candidate, bool& renameRefused);
  // By a hard link, then the removal of the part name: 0, or the errno of
  // the link (EEXIST: the name is taken).
  int linkFinalName(const std::string& candidate);
  // Whether candidate is an entry of the folder for the part file's inode.
  bool namesPartFile(const std::string& candidate) const;

  platform::FileSystem& fileSystem_;
  const UniqueFd folder_;
  const UniqueFd file_;
  const std::string folderPath_;
  // Empty once the file has its final name.
  std::string partName_;
  std::uint64_t written_ = 0;
  // Where the next write-back stretch starts.
  std::uint64_t writeBehindFrom_ = 0;
};

}  // namespace talvo::files
