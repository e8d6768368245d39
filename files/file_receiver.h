// File reception: the receiving folder "talvo archivos" on the Desktop, the
// names that may be written there, and the chunked, size- and hash-checked
// transfer that never overwrites an existing file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message.h"
#include "files/file_error.h"
#include "files/part_file.h"
#include "files/transfer_digest.h"
#include "platform/file_system.h"

namespace talvo {

// Receives files that the page sends in pieces and answers each file message.
// It dispatches the six message types and holds the transfer state; the rules
// (transfer_rules.h), the folder and part file on disk (receiving_folder.h,
// part_file.h), the digest (transfer_digest.h) and the error sentences
// (file_error.h) live apart.
//
// Threads: fileRequestId, validTransferName and leftoverPartName are pure and
// run anywhere. All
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

  // desktopFolder is the user's Desktop path (empty when there is none);
  // homeFolder is hidden from error sentences. reply gets exactly one reply per
  // handled message, in message order; reveal gets the folder to show, before
  // the reply of its "filesReveal". fileSystem gives the part file its names
  // and must outlive the receiver.
  TALVOFileReceiver(std::string desktopFolder, std::string homeFolder, ReplySink reply, RevealSink reveal,
                    platform::FileSystem& fileSystem);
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
  // a crash, a power cut) left in the receiving folder (see
  // files::removeLeftoverPartFiles). Run before the first file message.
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
  // hint), with the home folder hidden.
  std::string fileErrorDetail(const std::optional<FileError>& error) const;

 private:
  using Error = std::optional<std::string>;

  // The active transfer: its id, the final name asked for, the announced
  // size, and its file on disk.
  struct Transfer {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::unique_ptr<files::PartFile> file;
  };

  Error beginFile(const Json& body, Json& reply);
  Error receiveChunk(const Json& body, Json& reply);
  Error finishFile(const Json& body, Json& reply);
  Error cancelFile(const Json& body);
  Error prepareFolder(Json& reply);
  Error revealFolder();
  Error activeTransferCheck(const std::string& id) const;

  const std::string desktopFolder_;
  const std::string homeFolder_;
  const ReplySink reply_;
  const RevealSink reveal_;
  platform::FileSystem& fileSystem_;

  // Set exactly while a transfer is active.
  std::optional<Transfer> transfer_;
  // The active transfer's SHA-256 so far.
  files::TransferDigest digest_;

  // Reused for every chunk so that the hot path does not allocate.
  std::vector<unsigned char> chunkBuffer_;
};

}  // namespace talvo
