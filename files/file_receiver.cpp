#include "files/file_receiver.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/json_value.h"
#include "base/unique_fd.h"
#include "base/uuid_text.h"
#include "files/base64.h"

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

constexpr const char* kNoErrorHint = "Revisa el espacio libre y los permisos del Escritorio.";
constexpr const char* kPermission =
    "Permite a TALVO acceder al Escritorio en Ajustes del Sistema → Privacidad y seguridad → "
    "Archivos y carpetas.";
constexpr const char* kNoSpace = "No hay suficiente espacio libre en el Escritorio.";

constexpr std::size_t kMaxRequestIdUnits = 96;
constexpr std::size_t kMaxIdUnits = 96;
constexpr std::size_t kMaxNameUnits = 180;
constexpr std::size_t kMaxNameBytes = 230;
constexpr std::string_view kForbidden = "<>:\"/\\|?*";
constexpr double kMaxSize = 2147483648.0;
// 43692 is the base64 length of 32768 bytes. The text is compared in bytes:
// beyond 43692 bytes a text is either longer than 43692 characters or not
// ASCII, and either way it is not a valid chunk.
constexpr std::size_t kMaxChunkText = 43692;
constexpr std::size_t kMaxChunkBytes = 32768;
constexpr int kMaxCounter = 9999;
constexpr std::uint64_t kWriteBehindStretch = 8u << 20;

constexpr std::string_view kPartPrefix = ".talvo-";
constexpr std::string_view kProbePrefix = ".talvo-prepare-";
constexpr std::string_view kPartSuffix = ".part";

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The "id" of a transfer message when it is a string of 1 to 96 code units.
const std::string* transferIdOf(const Json& body) {
  const std::string* id = stringMember(body, "id");
  if (!id || id->empty() || utf16Length(*id) > kMaxIdUnits) return nullptr;
  return id;
}

// The announced size: a number that is integral and within 0 ... 2^31.
std::optional<std::uint64_t> announcedSize(const Json* size) {
  if (!size || !size->is_number()) return std::nullopt;
  const double value = size->get<double>();
  if (!(value >= 0) || value > kMaxSize) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(value);
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void TALVOFileReceiver::HashDeleter::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

TALVOFileReceiver::NamingCalls TALVOFileReceiver::systemNamingCalls() {
  return {
      [](int directoryFD, const char* from, const char* to) {
        return ::renameat2(directoryFD, from, directoryFD, to, RENAME_NOREPLACE);
      },
      [](int directoryFD, const char* from, const char* to) {
        return ::linkat(directoryFD, from, directoryFD, to, 0);
      },
      [](int directoryFD) { return ::openat(directoryFD, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode); },
  };
}

TALVOFileReceiver::TALVOFileReceiver(std::string desktopFolder, std::string homeFolder,
                                     ReplySink reply, RevealSink reveal, NamingCalls naming)
    : desktopFolder_(std::move(desktopFolder)),
      homeFolder_(std::move(homeFolder)),
      reply_(std::move(reply)),
      reveal_(std::move(reveal)),
      naming_(std::move(naming)),
      transferHash(EVP_MD_CTX_new()),
      chunkBuffer_(base64DecodedCapacity(kMaxChunkText)) {}

TALVOFileReceiver::~TALVOFileReceiver() { discardFile(); }

std::optional<std::string> TALVOFileReceiver::fileRequestId(const Json& body) {
  const std::string* requestId = stringMember(body, "requestId");
  if (!requestId || utf16Length(*requestId) > kMaxRequestIdUnits) return std::nullopt;
  return *requestId;
}

void TALVOFileReceiver::handleFileMessage(const Json& body, const std::string& requestId) {
  const std::string* type = stringMember(body, "type");
  if (!type) return;
  Json reply = Json::object();
  reply["requestId"] = requestId;
  reply["ok"] = true;
  Error error;
  if (*type == "fileChunk") {
    error = receiveChunk(body, reply);
  } else if (*type == "fileBegin") {
    error = beginFile(body, reply);
  } else if (*type == "fileFinish") {
    error = finishFile(body, reply);
  } else if (*type == "fileCancel") {
    error = cancelFile(body);
  } else if (*type == "filesPrepare") {
    error = prepareFolder(reply);
  } else if (*type == "filesReveal") {
    error = revealFolder();
  } else {
    return;
  }
  if (error) {
    // A failure that names the active transfer ends it, except a "fileBegin",
    // which must never disturb a transfer already under way.
    const std::string* id = stringMember(body, "id");
    if (id && transferId && *id == *transferId && *type != "fileBegin") discardFile();
    reply = Json::object();
    reply["requestId"] = requestId;
    reply["ok"] = false;
    reply["error"] = std::move(*error);
  }
  reply_(std::move(reply));
}

TALVOFileReceiver::Error TALVOFileReceiver::beginFile(const Json& body, Json& reply) {
  const std::string* id = transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (transferId) return kBusy;
  const Json* name = member(body, "name");
  if (!name || !validTransferName(*name)) return kBadNameOrSize;
  const std::optional<std::uint64_t> size = announcedSize(member(body, "size"));
  if (!size) return kBadNameOrSize;

  std::string error;
  std::optional<std::string> folder = filesDirectory(&error);
  if (!folder) return error;
  const int directoryFD = ::open(folder->c_str(), kDirectoryFlags);
  if (directoryFD < 0) return fileErrorDetail(FileError{errno, {}});
  if (!transferHash || EVP_DigestInit_ex(transferHash.get(), EVP_sha256(), nullptr) != 1) {
    ::close(directoryFD);
    return kCannotCreate;
  }
  std::string part = std::string(kPartPrefix) + randomUpperUUID() + std::string(kPartSuffix);
  const int fd = createLockedPartFile(directoryFD, part);
  if (fd < 0) {
    ::close(directoryFD);
    return kCannotCreate;
  }

  transferDirectoryFD = directoryFD;
  transferFD = fd;
  transferFolder = std::move(*folder);
  transferPart = std::move(part);
  transferId = *id;
  transferName = name->get<std::string>();
  transferSize = *size;
  transferWritten = 0;
  writeBehindFrom_ = 0;
  reply["name"] = *transferName;
  return std::nullopt;
}

int TALVOFileReceiver::createLockedPartFile(int directoryFD, const std::string& part) const {
  // A transfer holds a shared lock on its part file while it lasts, released
  // with the process however it ends; another copy's start-up clean-up needs
  // the exclusive lock, so it leaves the file alone. The file is made without
  // a name and locked, linked to its part name, then opened by that name and
  // locked again before the first descriptor goes: the clean-up never sees
  // the part name unlocked, and the descriptor kept carries the name.
  const auto byName = [directoryFD, &part] {
    // File systems without unnamed files (NFS, many FUSE ones), or no /proc
    // to link one through: made by name and locked at once.
    const int fd = ::openat(directoryFD, part.c_str(), kNewFileFlags, kNewFileMode);
    if (fd >= 0) ::flock(fd, LOCK_SH | LOCK_NB);
    return fd;
  };
  const UniqueFd unnamed(naming_.unnamedFile(directoryFD));
  if (!unnamed.ok()) return byName();
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
  if (::flock(unnamed.get(), LOCK_SH | LOCK_NB) != 0 ||
      ::linkat(AT_FDCWD, self.c_str(), directoryFD, part.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return byName();
  }
  int fd = ::openat(directoryFD, part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  struct stat named {};
  const bool same = fd >= 0 && ::fstat(unnamed.get(), &made) == 0 && ::fstat(fd, &named) == 0 &&
                    made.st_dev == named.st_dev && made.st_ino == named.st_ino;
  if (!same || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // Only an entry that is still the file made here is removed.
    if (same) ::unlinkat(directoryFD, part.c_str(), 0);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  return fd;
}

TALVOFileReceiver::Error TALVOFileReceiver::activeTransferCheck(const std::string& id) const {
  if (!transferId || *transferId != id) return kGone;
  if (!transferFolderUnchanged()) return kGone;
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::receiveChunk(const Json& body, Json& reply) {
  const std::string* id = transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (Error gone = activeTransferCheck(*id)) return gone;

  std::size_t length = 0;
  const std::string* data = stringMember(body, "data");
  if (data && data->size() <= kMaxChunkText) {
    length = decodeBase64(*data, chunkBuffer_.data()).value_or(0);
  }
  if (length == 0 || length > kMaxChunkBytes || transferWritten + length > transferSize) {
    return kWrongSize;
  }
  if (!writeAll(transferFD, std::string_view(reinterpret_cast<const char*>(chunkBuffer_.data()), length)))
    return kWriteFailed;
  if (EVP_DigestUpdate(transferHash.get(), chunkBuffer_.data(), length) != 1) return kWriteFailed;
  transferWritten += length;
  // Start writing each full stretch back to disk while the transfer goes on,
  // so that the fsync at the finish has little left to wait for. Advisory
  // only: a write error still surfaces at that fsync.
  if (transferWritten - writeBehindFrom_ >= kWriteBehindStretch) {
    static_cast<void>(::sync_file_range(transferFD, static_cast<off_t>(writeBehindFrom_),
                                        static_cast<off_t>(transferWritten - writeBehindFrom_),
                                        SYNC_FILE_RANGE_WRITE));
    writeBehindFrom_ = transferWritten;
  }
  reply["bytes"] = transferWritten;
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::finishFile(const Json& body, Json& reply) {
  const std::string* id = transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (Error gone = activeTransferCheck(*id)) return gone;
  if (transferWritten != transferSize) return kIncomplete;

  // Any "sha256" member, null included, asks for the comparison.
  if (const Json* expected = member(body, "sha256")) {
    const std::string* text = expected->is_string() ? expected->get_ptr<const std::string*>() : nullptr;
    if (!text) return kMismatch;
    std::unique_ptr<EVP_MD_CTX, HashDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), transferHash.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &digestLength) != 1 ||
        text->size() != 2 * digestLength) {
      return kMismatch;
    }
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digestLength; ++i) {
      if (asciiLower((*text)[2 * i]) != kHex[digest[i] >> 4] ||
          asciiLower((*text)[2 * i + 1]) != kHex[digest[i] & 0xF]) {
        return kMismatch;
      }
    }
  }

  if (::fsync(transferFD) != 0) return kSyncFailed;
  int namingError = 0;
  std::optional<std::string> finalName = giveFinalName(&namingError);
  if (!finalName) return namingError == ESTALE ? kGone : kNoFreeName;
  // Sync the new directory entry too, so that a file reported as saved
  // survives a crash. If only this fails, the file already has its final name
  // and its data is on disk, so it is still reported as saved.
  static_cast<void>(::fsync(transferDirectoryFD));
  reply["name"] = *finalName;
  reply["bytes"] = transferWritten;
  reply["path"] = *transferFolder + "/" + *finalName;
  transferPart.reset();
  discardFile();
  return std::nullopt;
}

std::optional<std::string> TALVOFileReceiver::giveFinalName(int* error) {
  // NFS and many FUSE file systems refuse the exclusive rename (EINVAL; ENOSYS
  // on kernels without renameat2). Once refused, every candidate is taken by
  // a hard link instead, which also fails with EEXIST rather than replace.
  bool renameRefused = false;
  auto named = [this, &renameRefused](const std::string& candidate) {
    if (!renameRefused) {
      if (naming_.renameNoReplace(transferDirectoryFD, transferPart->c_str(), candidate.c_str()) == 0) {
        return 0;
      }
      const int code = errno;
      if (code != EINVAL && code != ENOSYS) return code;
      renameRefused = true;
    }
    return linkFinalName(candidate);
  };
  // The part name is reached by path, so whoever can write in the folder can
  // put another file there after the data's sync. The name given must hold
  // the file written through our descriptor; anything else goes back to the
  // part name (removed with the transfer) and the file counts as gone.
  auto take = [this, &named](const std::string& candidate) {
    const int code = named(candidate);
    if (code != 0 || namesPartFile(candidate)) return code;
    if (naming_.renameNoReplace(transferDirectoryFD, candidate.c_str(), transferPart->c_str()) != 0) {
      static_cast<void>(::unlinkat(transferDirectoryFD, candidate.c_str(), 0));
    }
    return ESTALE;
  };
  const std::string& name = *transferName;
  const int first = take(name);
  *error = first;
  if (first == 0) return name;
  if (first != EEXIST) return std::nullopt;

  // "informe.pdf" -> "informe (1).pdf"; a leading "." does not start an
  // extension, so ".oculto" -> ".oculto (1)".
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (int n = 1; n <= kMaxCounter; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")" + extension;
    const int result = take(candidate);
    *error = result;
    if (result == 0) return candidate;
    if (result != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

int TALVOFileReceiver::linkFinalName(const std::string& candidate) {
  if (naming_.link(transferDirectoryFD, transferPart->c_str(), candidate.c_str()) != 0) {
    const int code = errno;
    // Over NFS a retried request can report EEXIST for the link that its
    // first transmission made: the entry is ours when it is the part file.
    if (code != EEXIST || !namesPartFile(candidate)) return code;
  }
  // The part name goes only once the file has its final one, so the data
  // always has a name. Should this unlink fail, the file is still complete
  // under its final name and is reported as saved; the hidden part name stays.
  static_cast<void>(::unlinkat(transferDirectoryFD, transferPart->c_str(), 0));
  return 0;
}

bool TALVOFileReceiver::namesPartFile(const std::string& candidate) const {
  struct stat entry;
  struct stat part;
  return ::fstatat(transferDirectoryFD, candidate.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(transferFD, &part) == 0 && entry.st_dev == part.st_dev && entry.st_ino == part.st_ino;
}

TALVOFileReceiver::Error TALVOFileReceiver::cancelFile(const Json& body) {
  const std::string* id = transferIdOf(body);
  if (!id) return kInvalidTransfer;
  if (transferId && *transferId == *id) discardFile();
  return std::nullopt;
}

TALVOFileReceiver::Error TALVOFileReceiver::prepareFolder(Json& reply) {
  std::string error;
  std::optional<std::string> folder = filesDirectory(&error);
  if (!folder) return error;
  const int directoryFD = ::open(folder->c_str(), kDirectoryFlags);
  if (directoryFD < 0) return fileErrorDetail(FileError{errno, {}});
  const std::string probe = std::string(kProbePrefix) + randomUpperUUID() + std::string(kPartSuffix);
  const int fd = ::openat(directoryFD, probe.c_str(), kNewFileFlags, kNewFileMode);
  if (fd < 0) {
    const int code = errno;
    ::close(directoryFD);
    return fileErrorDetail(FileError{code, {}});
  }
  // The probe only proves that a file can be created; what follows is
  // clean-up whose outcome changes nothing for the page.
  ::close(fd);
  ::unlinkat(directoryFD, probe.c_str(), 0);
  ::close(directoryFD);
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

bool TALVOFileReceiver::leftoverPartName(std::string_view name) {
  if (name.size() < kPartSuffix.size() || name.substr(name.size() - kPartSuffix.size()) != kPartSuffix) return false;
  name.remove_suffix(kPartSuffix.size());
  // The probe prefix first: it begins with the part prefix.
  for (std::string_view prefix : {kProbePrefix, kPartPrefix}) {
    if (name.substr(0, prefix.size()) == prefix) return canonicalUpperUUID(name.substr(prefix.size()));
  }
  return false;
}

void TALVOFileReceiver::removeLeftoverPartFiles() {
  if (desktopFolder_.empty()) return;
  std::unique_ptr<gchar, decltype(&g_free)> folder(g_build_filename(desktopFolder_.c_str(), kFolderName, nullptr),
                                                   &g_free);
  // The folder itself must not be a link, as for a transfer.
  const int directoryFD = ::open(folder.get(), kDirectoryFlags);
  if (directoryFD < 0) return;
  const int listingFD = ::dup(directoryFD);
  DIR* listing = listingFD < 0 ? nullptr : ::fdopendir(listingFD);
  if (!listing) {
    if (listingFD >= 0) ::close(listingFD);
    ::close(directoryFD);
    return;
  }
  const uid_t user = ::geteuid();
  // Best effort, entry by entry: one that cannot be examined or removed stays.
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (!leftoverPartName(name)) continue;
    struct stat seen;
    if (::fstatat(directoryFD, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != user) {
      continue;
    }
    // Opened only to ask for the lock that a live transfer holds; the same
    // file as examined, or nothing is done.
    const int fd = ::openat(directoryFD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(directoryFD, name, 0);
    }
    ::close(fd);
  }
  ::closedir(listing);
  ::close(directoryFD);
}

void TALVOFileReceiver::discardFile() {
  // Best-effort clean-up: a failed close or unlink leaves nothing the page
  // could act on, so their results are not examined.
  if (transferFD >= 0) ::close(transferFD);
  if (transferDirectoryFD >= 0) {
    if (transferPart) ::unlinkat(transferDirectoryFD, transferPart->c_str(), 0);
    ::close(transferDirectoryFD);
  }
  transferDirectoryFD = -1;
  transferFD = -1;
  transferFolder.reset();
  transferPart.reset();
  transferName.reset();
  transferId.reset();
  transferSize = 0;
  transferWritten = 0;
  writeBehindFrom_ = 0;
}

std::optional<std::string> TALVOFileReceiver::filesDirectory(std::string* error) const {
  auto fail = [error](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  if (desktopFolder_.empty()) return fail(kNoDesktop);
  std::unique_ptr<gchar, decltype(&g_free)> joined(
      g_build_filename(desktopFolder_.c_str(), kFolderName, nullptr), &g_free);
  std::string folder(joined.get());
  // An existing directory, or a link to one, counts as made; the lstat below
  // refuses anything that is not a real directory.
  if (g_mkdir_with_parents(folder.c_str(), kFolderMode) != 0) {
    return fail(fileErrorDetail(FileError{errno, folder}));
  }
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) return fail(fileErrorDetail(FileError{errno, {}}));
  if (!S_ISDIR(status.st_mode)) return fail(kNotAFolder);
  return folder;
}

bool TALVOFileReceiver::validTransferName(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& name = value.get_ref<const std::string&>();
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  const std::size_t units = utf16Length(name);
  if (units < 1 || units > kMaxNameUnits) return false;
  if (name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  if (name.size() > kMaxNameBytes) return false;
  const char* end = name.data() + name.size();
  for (const char* p = name.data(); p < end; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
    const GUnicodeType category = g_unichar_type(c);
    if (category == G_UNICODE_CONTROL || category == G_UNICODE_FORMAT) return false;
  }
  return true;
}

bool TALVOFileReceiver::transferFolderUnchanged() const {
  if (transferDirectoryFD < 0 || !transferFolder) return false;
  struct stat atPath;
  if (::lstat(transferFolder->c_str(), &atPath) != 0 || !S_ISDIR(atPath.st_mode)) return false;
  struct stat held;
  if (::fstat(transferDirectoryFD, &held) != 0) return false;
  return atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

std::string TALVOFileReceiver::fileErrorDetail(const std::optional<FileError>& error) const {
  if (!error) return kNoErrorHint;
  switch (error->code) {
    case EACCES:
    case EPERM:
      return kPermission;
    case ENOSPC:
      return kNoSpace;
    default:
      break;
  }
  // g_strerror gives the localised strerror text as UTF-8, and is thread-safe.
  std::string text = g_strerror(error->code);
  if (!error->path.empty()) replaceAll(text, error->path, "la carpeta de recepción");
  if (!homeFolder_.empty()) replaceAll(text, homeFolder_, "tu carpeta de usuario");
  return text;
}

}  // namespace talvo
