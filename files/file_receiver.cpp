/*
 * Turns file messages from a page into steps of a single transfer and answers each known message
 * type with one reply. A begin step opens a part file and restarts the digest, chunk steps feed
 * the same decoded bytes to both, and a finish step checks length and hash before giving the file
 * its final name. The steps share `transfer_`, `digest_` and `chunkBuffer_`. Each returns an empty
 * error on success; `handleFileMessage` turns an error into a failed reply and decides whether the
 * transfer ends.
 */
#include "files/file_receiver.h"

#include <cerrno>
#include <string_view>

#include "base/json_value.h"
#include "base/unique_fd.h"
#include "files/base64.h"
#include "files/receiving_folder.h"
#include "files/transfer_rules.h"
#include "protocol/file_transfer.h"

namespace talvo {

namespace {

constexpr const char* kInvalidTransfer = "Transferencia no válida.";
constexpr const char* kBusy = "Ya se está recibiendo un archivo.";
constexpr const char* kBadNameOrSize = "Nombre o tamaño de archivo no válido.";
constexpr const char* kNoDesktop = "No se pudo localizar el Escritorio de este Mac.";
constexpr const char* kNotAFolder =
    "«talvo archivos» debe ser una carpeta del Escritorio, no un enlace.";
constexpr const char* kCannotCreate =
    "No se pudo crear el archivo. Revisa el espacio libre y los permisos.";
constexpr const char* kGone = "El archivo ya no está disponible para recibirlo.";
constexpr const char* kWrongSize = "El archivo recibido no tiene el tamaño esperado.";
constexpr const char* kWriteFailed =
    "No se pudo guardar el archivo completo. Revisa el espacio libre.";
constexpr const char* kIncomplete = "El archivo llegó incompleto. Vuelve a copiarlo.";
constexpr const char* kMismatch = "El archivo no coincide con el original. Vuelve a copiarlo.";
constexpr const char* kSyncFailed = "No se pudo terminar de guardar el archivo.";
constexpr const char* kNoFreeName = "No se pudo guardar el archivo sin sobrescribir otro existente.";

// 43692 is the base64 length of 32768 bytes. The text is compared in bytes:
// beyond 43692 bytes a text is either longer than 43692 characters or not
// ASCII, and either way it is not a valid chunk.
constexpr std::size_t kMaxChunkBytes = protocol::file_transfer::kPieceBytes;
// Rounds up to whole groups of four: (32768 + 2) / 3 = 10923 groups, times 4 = 43692 characters.
constexpr std::size_t kMaxChunkText = (kMaxChunkBytes + 2) / 3 * 4;
static_assert(kMaxChunkText == 43692);

}  // namespace

TALVOFileReceiver::TALVOFileReceiver(std::string desktopFolder, std::string homeFolder, ReplySink reply,
                                     RevealSink reveal, platform::FileSystem& fileSystem)
    : desktopFolder_(std::move(desktopFolder)),
      homeFolder_(std::move(homeFolder)),
      reply_(std::move(reply)),
      reveal_(std::move(reveal)),
      fileSystem_(fileSystem),
      chunkBuffer_(base64DecodedCapacity(kMaxChunkText)) {}

TALVOFileReceiver::~TALVOFileReceiver() { discardFile(); }

std::optional<std::string> TALVOFileReceiver::fileRequestId(const Json& body) { return files::fileRequestId(body); }

bool TALVOFileReceiver::validTransferName(const Json& value) { return files::validTransferName(value); }

bool TALVOFileReceiver::leftoverPartName(std::string_view name) { return files::leftoverPartName(name); }

// A message without a string "type" gets no reply at all, and neither does an unknown type.
void TALVOFileReceiver::handleFileMessage(const Json& body, const std::string& requestId) {
  const std::string* type = stringMember(body, "type");
  if (!type) return;
  Json reply = Json::object();
  reply["requestId"] = requestId;
  reply["ok"] = true;
  Error error;
  if (*type == protocol::file_transfer::kChunkType) {
    error = receiveChunk(body, reply);
  } else if (*type == protocol::file_transfer::kBeginType) {
    error = beginFile(body, reply);
  } else if (*type == protocol::file_transfer::kFinishType) {
    error = finishFile(body, reply);
  } else if (*type == protocol::file_transfer::kCancelType) {
    error = cancelFile(body);
  } else if (*type == protocol::file_transfer::kPrepareType) {
    error = prepareFolder(reply);
  } else if (*type == protocol::file_transfer::kRevealType) {
    error = revealFolder();
  } else {
    return;
  }
  if (error) {
    // A failure that names the active transfer ends it, except a "fileBegin",
    // which must never disturb a transfer already under way.
    const std::string* id = stringMember(body, "id");
    // The id must match, so a stray chunk for another transfer fails without hurting the active
    // one. A repeated begin with the active id gets `kBusy` and the transfer goes on. Prepare and
    // reveal count too: if they carry the active id and fail, the transfer ends.
    if (id && transfer_ && *id == transfer_->id && *type != protocol::file_transfer::kBeginType) discardFile();
    reply = Json::object();
    reply["requestId"] = requestId;
    reply["ok"] = false;
    reply["error"] = std::move(*error);
  }
  reply_(std::move(reply));
}

// `transfer_` is set last, so a failure on the way leaves no active transfer. The busy check has
// to come before `digest_.restart()`, which would otherwise drop the hash of the chunks already
// received.
TALVOFileReceiver::Error TALVOFileReceiver::beginFile(const Json& body, Json& reply) {
  const std::string* id = files::transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (transfer_) return kBusy;
  const Json* name = member(body, "name");
  if (!name || !validTransferName(*name)) return kBadNameOrSize;
  const std::optional<std::uint64_t> size = files::announcedSize(member(body, "size"));
  if (!size) return kBadNameOrSize;

  std::string error;
  std::optional<std::string> folder = filesDirectory(&error);
  if (!folder) return error;
  UniqueFd directory = files::openFolder(*folder);
  // `errno` is read straight after `openFolder`; a call placed in between could overwrite it.
  if (!directory.ok()) return fileErrorDetail(FileError{errno, {}});
  if (!digest_.restart()) return kCannotCreate;
  std::unique_ptr<files::PartFile> file =
      files::PartFile::create(std::move(directory), std::move(*folder), fileSystem_);
  if (!file) return kCannotCreate;

  transfer_ = Transfer{*id, name->get<std::string>(), *size, std::move(file)};
  reply["name"] = transfer_->name;
  return std::nullopt;
}

// No transfer, another id and a changed folder all give the same sentence. In the last case the id
// matches, so `handleFileMessage` also ends the transfer.
TALVOFileReceiver::Error TALVOFileReceiver::activeTransferCheck(const std::string& id) const {
  if (!transfer_ || transfer_->id != id) return kGone;
  if (!transferFolderUnchanged()) return kGone;
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::receiveChunk(const Json& body, Json& reply) {
  const std::string* id = files::transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (Error gone = activeTransferCheck(*id)) return gone;

  // Zero stands for missing, oversized, malformed and empty data alike; all of them are refused
  // below as `kWrongSize`.
  std::size_t length = 0;
  const std::string* data = stringMember(body, "data");
  // `decodeBase64` does not check the room in its output, so this limit is what keeps it inside
  // `chunkBuffer_`, which holds 43692 / 4 * 3 = 32769 bytes.
  if (data && data->size() <= kMaxChunkText) {
    length = decodeBase64(*data, chunkBuffer_.data()).value_or(0);
  }
  files::PartFile& file = *transfer_->file;
  // An unpadded text of 43692 characters decodes to 32769 bytes, one over the limit, so the text
  // check alone is not enough. With 32768 of 40000 bytes written, a chunk of 7232 fits and one of
  // 7233 is refused.
  if (length == 0 || length > kMaxChunkBytes || file.written() + length > transfer_->size) return kWrongSize;
  // File and digest must take the same bytes in the same order. If either call fails they may
  // differ, but the error ends the transfer, so no later chunk or finish can build on it.
  if (!file.append(chunkBuffer_.data(), length)) return kWriteFailed;
  if (!digest_.add(chunkBuffer_.data(), length)) return kWriteFailed;
  reply["bytes"] = file.written();
  return std::nullopt;
}

// A failed check here ends the transfer: finishing at 30000 of 40000 bytes gives `kIncomplete`,
// and later chunks with that id get `kGone`.
TALVOFileReceiver::Error TALVOFileReceiver::finishFile(const Json& body, Json& reply) {
  const std::string* id = files::transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (Error gone = activeTransferCheck(*id)) return gone;
  files::PartFile& file = *transfer_->file;
  if (file.written() != transfer_->size) return kIncomplete;

  // Any "sha256" member, null included, asks for the comparison.
  if (const Json* expected = member(body, "sha256")) {
    // The type test comes first because `get_ref` throws on a value that is not a string; a null
    // therefore counts as a mismatch.
    if (!expected->is_string() || !digest_.matchesHex(expected->get_ref<const std::string&>())) return kMismatch;
  }

  // The contents are synced before the file gets its final name, so that a crash does not leave
  // incomplete data under a name that looks finished.
  if (!file.sync()) return kSyncFailed;
  int namingError = 0;
  std::optional<std::string> finalName = file.giveFinalName(transfer_->name, &namingError);
  // `ESTALE` is the one code told apart; any other naming failure is reported as `kNoFreeName`.
  if (!finalName) return namingError == ESTALE ? kGone : kNoFreeName;
  file.syncFolder();
  reply["name"] = *finalName;
  reply["bytes"] = file.written();
  reply["path"] = file.folderPath() + "/" + *finalName;
  // `file` refers into `transfer_`, so the reply has to be filled before this reset.
  discardFile();
  return std::nullopt;
}

// Cancelling an unknown or already ended transfer succeeds, so a repeated cancel does no harm. The
// folder is not checked, which lets a transfer be cancelled after its folder has changed.
TALVOFileReceiver::Error TALVOFileReceiver::cancelFile(const Json& body) {
  const std::string* id = files::transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (transfer_ && transfer_->id == *id) discardFile();
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::prepareFolder(Json& reply) {
  std::string error;
  std::optional<std::string> folder = filesDirectory(&error);
  if (!folder) return error;
  const UniqueFd directory = files::openFolder(*folder);
  if (!directory.ok()) return fileErrorDetail(FileError{errno, {}});
  // `probeFolder` returns its error code, so `errno` is not consulted here.
  if (const int code = files::probeFolder(directory.get()); code != 0) return fileErrorDetail(FileError{code, {}});
  reply["folder"] = *folder;
  reply["name"] = kFolderName;
  reply["version"] = kBridgeVersion;
  reply["ready"] = true;
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::revealFolder() {
  std::string error;
  std::optional<std::string> folder = filesDirectory(&error);
  if (!folder) return error;
  reveal_(std::move(*folder));
  return std::nullopt;
}

// Does not go through `filesDirectory`, so clearing leftovers does not run `makeReceivingFolder`.
void TALVOFileReceiver::removeLeftoverPartFiles() {
  if (desktopFolder_.empty()) return;
  files::removeLeftoverPartFiles(files::pathIn(desktopFolder_, kFolderName));
}

// Destroys the `PartFile` along with its transfer; does nothing when none is active. `digest_`
// keeps its state until the next `beginFile` restarts it.
void TALVOFileReceiver::discardFile() { transfer_.reset(); }

// Runs again for each begin, prepare and reveal instead of caching the path, so a folder changed
// between messages is noticed. `error` may be null.
std::optional<std::string> TALVOFileReceiver::filesDirectory(std::string* error) const {
  auto fail = [error](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  if (desktopFolder_.empty()) return fail(kNoDesktop);
  std::string folder = files::pathIn(desktopFolder_, kFolderName);
  const files::FolderCheck check = files::makeReceivingFolder(folder);
  using Result = files::FolderCheck::Result;
  // The path goes along so that `fileErrorSentence` can replace it in the system's text with "la
  // carpeta de recepción". `EACCES`, `EPERM` and `ENOSPC` have fixed sentences and ignore it.
  if (check.result == Result::CannotMake) return fail(fileErrorDetail(FileError{check.code, folder}));
  if (check.result == Result::CannotExamine) return fail(fileErrorDetail(FileError{check.code, {}}));
  if (check.result == Result::NotAFolder) return fail(kNotAFolder);
  return folder;
}

// False when there is no transfer; the first operand also keeps the second from reading an empty
// `transfer_`.
bool TALVOFileReceiver::transferFolderUnchanged() const { return transfer_ && transfer_->file->folderUnchanged(); }

std::string TALVOFileReceiver::fileErrorDetail(const std::optional<FileError>& error) const {
  return files::fileErrorSentence(error, homeFolder_);
}

}  // namespace talvo
