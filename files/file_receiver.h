// File reception: the receiving folder "talvo archivos" on the Desktop, the
// names that may be written there, and the chunked, size- and hash-checked
// transfer that never overwrites an existing file.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message.h"

namespace talvo {

// A failed file-system call: its errno value and, when the call was made on a
// path the user may see, that path.
struct FileError {
  int code = 0;
  std::string path;
};

// Receives files that the page sends in pieces and answers each file message.
//
// Threads: fileRequestId and validTransferName are pure and run anywhere. All
// other members, and all transfer state, belong to the file queue
// ("com.talvo.file-transfer"): every call, including destruction, happens on
// that one serial queue, so nothing here takes a lock. The class starts no
// threads; the sinks are called synchronously on the calling queue.
//
// A transfer: "fileBegin" opens the receiving folder and creates a hidden part
// file in it; "fileChunk" appends base64-decoded bytes and feeds SHA-256;
// "fileFinish" checks size and digest, syncs the data and gives the part file
// its final name by an exclusive rename, adding " (n)" on a collision; where
// the file system refuses that rename, by a hard link and then the removal of
// the part name, which never replaces an entry either. After
// "fileBegin" the folder is reached only through its held descriptor; its path
// is checked against that descriptor before every chunk and finish.
class TALVOFileReceiver {
 public:
  using ReplySink = std::function<void(Json reply)>;
  using RevealSink = std::function<void(std::string folderPath)>;

  static constexpr const char* kFolderName = "talvo archivos";
  static constexpr int kBridgeVersion = 2;

  // The calls that name files in the folder, relative to its descriptor. The
  // two that can give the part file its final name both refuse to replace an
  // existing entry; each returns 0, or -1 with errno set. unnamedFile makes a
  // file without a name (mode 0600, open for writing): a descriptor, or -1
  // with errno set. Tests replace them to play a file system that refuses one.
  struct NamingCalls {
    std::function<int(int directoryFD, const char* from, const char* to)> renameNoReplace;
    std::function<int(int directoryFD, const char* from, const char* to)> link;
    std::function<int(int directoryFD)> unnamedFile;
  };
  // renameat2 with RENAME_NOREPLACE, linkat, and openat with O_TMPFILE.
  static NamingCalls systemNamingCalls();

  // desktopFolder is the user's Desktop path (empty when there is none);
  // homeFolder is hidden from error sentences. reply gets exactly one reply per
  // handled message, in message order; reveal gets the folder to show, before
  // the reply of its "filesReveal".
  TALVOFileReceiver(std::string desktopFolder, std::string homeFolder, ReplySink reply,
                    RevealSink reveal, NamingCalls naming = systemNamingCalls());
  // Discards an unfinished transfer.
  ~TALVOFileReceiver();
  TALVOFileReceiver(const TALVOFileReceiver&) = delete;
  TALVOFileReceiver& operator=(const TALVOFileReceiver&) = delete;

  // The check made before a message is queued: "requestId" must be a string of
  // at most 96 UTF-16 code units. Empty means drop the message without a reply.
  static std::optional<std::string> fileRequestId(const Json& body);

  // Handles one file message ("fileBegin", "fileChunk", "fileFinish",
  // "fileCancel", "filesReveal", "filesPrepare") and sends its reply. A body
  // with any other "type" is not a file message and is dropped.
  void handleFileMessage(const Json& body, const std::string& requestId);

  // Ends the active transfer, if any: closes both descriptors and removes the
  // part file. Safe in every state; never touches a file that has its final name.
  void discardFile();

  // Removes the part and probe files that an abnormal end (a killed process,
  // a crash, a power cut) left in the receiving folder: entries named exactly
  // like ours (leftoverPartName) that are regular files owned by this user
  // and that no running copy holds locked. Nothing else is touched, and an
  // absent folder is not created. Run before the first file message.
  void removeLeftoverPartFiles();
  // ".talvo-<UUID>.part" or ".talvo-prepare-<UUID>.part", the UUID in
  // canonical upper-case text: the names this receiver gives its part and
  // probe files.
  static bool leftoverPartName(std::string_view name);

  // The receiving folder's path, created with mode 0700 (and missing parents)
  // when absent. Empty with a sentence in *error when there is no Desktop, the
  // folder cannot be made, or the entry is not a real directory.
  std::optional<std::string> filesDirectory(std::string* error) const;

  // Whether a page value may be used as a file name in the folder.
  static bool validTransferName(const Json& value);

  // Whether the active transfer's folder path still names the directory that
  // was opened when it began (same device and inode). False when idle.
  bool transferFolderUnchanged() const;

  // The sentence shown to the user for a file-system error (none: a general
  // hint). The one place where errno values become sentences.
  std::string fileErrorDetail(const std::optional<FileError>& error) const;

 private:
  using Error = std::optional<std::string>;
  struct HashDeleter {
    void operator()(EVP_MD_CTX* context) const;
  };

  Error beginFile(const Json& body, Json& reply);
  Error receiveChunk(const Json& body, Json& reply);
  Error finishFile(const Json& body, Json& reply);
  Error cancelFile(const Json& body);
  Error prepareFolder(Json& reply);
  Error revealFolder();
  Error activeTransferCheck(const std::string& id) const;
  // The final name given to the part file, or empty with the errno of the
  // failure in *error (ESTALE: the entry named was not the file written).
  std::optional<std::string> giveFinalName(int* error);
  // Gives the part file the name candidate by a hard link, then removes the
  // part name: 0, or the errno of the link (EEXIST: the name is taken).
  int linkFinalName(const std::string& candidate);
  // Whether candidate is an entry of the folder for the part file's inode.
  bool namesPartFile(const std::string& candidate) const;
  // Creates the part file named part in the folder, holding its lock before
  // the name shows: a descriptor, or -1.
  int createLockedPartFile(int directoryFD, const std::string& part) const;

  const std::string desktopFolder_;
  const std::string homeFolder_;
  const ReplySink reply_;
  const RevealSink reveal_;
  const NamingCalls naming_;

  // Transfer state. transferId is set exactly while a transfer is active; then
  // both descriptors are open and transferPart names the part file inside the
  // folder that transferDirectoryFD refers to. Idle: both descriptors are -1.
  std::optional<std::string> transferId;
  std::optional<std::string> transferName;
  std::optional<std::string> transferPart;
  std::optional<std::string> transferFolder;
  int transferFD = -1;
  int transferDirectoryFD = -1;
  std::uint64_t transferSize = 0;
  std::uint64_t transferWritten = 0;
  std::unique_ptr<EVP_MD_CTX, HashDeleter> transferHash;

  // Where the part file's next write-back stretch starts.
  std::uint64_t writeBehindFrom_ = 0;

  // Reused for every chunk so that the hot path does not allocate.
  std::vector<unsigned char> chunkBuffer_;
};

}  // namespace talvo
