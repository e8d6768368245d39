// The transfer protocol, driven directly on the test thread against a
// temporary Desktop.
#include "files/file_receiver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/json_value.h"
#include "platform/fake/fake_file_system.h"
#include "testsupport/encoding.h"

namespace talvo {
namespace {

// Run just before each flock call of this process takes effect, while set
// (not for the calls it makes itself).
std::function<void(int fd)> runBeforeLock;

}  // namespace
}  // namespace talvo

// The receiver's flock calls reach this one in the test binary, which lets a
// test act at the moment a lock is about to be taken.
extern "C" int flock(int fd, int operation) noexcept {
  // The hook is moved out while it runs, so a flock made inside it finds no hook and goes straight
  // to the real call instead of recursing. It is put back afterwards, ready for the next lock.
  if (std::function<void(int)> hook = std::exchange(talvo::runBeforeLock, nullptr)) {
    hook(fd);
    talvo::runBeforeLock = std::move(hook);
  }
  using Flock = int (*)(int, int);
  // RTLD_NEXT finds the definition that comes after this one in the load order. Calling flock by
  // name here would call this same function again without end.
  static const auto next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  return next(fd, operation);
}

namespace talvo {
namespace {

namespace fs = std::filesystem;

// The user-facing sentences, compared whole against the "error" member of a reply: a change of
// wording in the receiver has to be made here too.
const char* const kGone = "El archivo ya no está disponible para recibirlo.";
const char* const kWrongSize = "El archivo recibido no tiene el tamaño esperado.";
const char* const kNotAFolder = "«talvo archivos» debe ser una carpeta del Escritorio, no un enlace.";
const char* const kBadNameOrSize = "Nombre o tamaño de archivo no válido.";
const char* const kMismatch = "El archivo no coincide con el original. Vuelve a copiarlo.";

using testsupport::base64;
using testsupport::sha256Hex;

// This system's calls, each of which a test may replace.
fake::FileSystemCalls systemCalls() { return fake::callsOf(platform::systemFileSystem()); }

// The pattern repeats every 251 bytes, which does not divide the chunk size of 32768 (remainder
// 138), so chunks stored twice or in the wrong order would change the contents. Another seed
// shifts the pattern: seeds 0, 1 and 2 start with the bytes 0, 7 and 14.
std::string bytesOf(std::size_t n, unsigned seed = 1) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

// A file that cannot be opened reads as an empty string without failing the test by itself, so an
// expected empty content needs a check of its own that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat examines the entry itself, so a link in place of the file or folder would show its own
// mode. The mask drops the file type and keeps the permission, set-id and sticky bits.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A saved file must have exactly one name. A part name left beside the final one after a hard link
// would make this 2.
nlink_t linkCount(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_nlink;
}

// The count includes the descriptor that the listing itself uses, so a single value means little;
// tests compare two counts taken the same way.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Gives each test a receiver over its own temporary Desktop and records what comes out of it:
// replies holds the reply bodies, events the order of replies and reveals. The helpers build
// message bodies, pass them through send and return the reply, so a test reads as a conversation
// with the receiver. A test that needs other file system calls replaces receiver with one from
// makeReceiver.
class FileReceiverTest : public ::testing::Test {
 protected:
  // Only root is created. The Desktop and the receiving folder stay absent, so the first message
  // that needs them also exercises their creation.
  void SetUp() override {
    char pattern[] = "/tmp/talvo-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    desktop = root / "Escritorio";
    folder = desktop / "talvo archivos";
    receiver = makeReceiver(desktop.string());
  }

  // The receiver goes first, while its folder still exists, so that an unfinished transfer can
  // remove its part file and close its descriptors before the tree is deleted.
  void TearDown() override {
    receiver.reset();
    fs::remove_all(root);
  }

  // The receiver keeps a reference to its file system, so each one is stored in the fixture and
  // outlives the receiver. When a test assigns a new receiver over the old one, the old one is
  // destroyed after the new one is built and still finds its own file system.
  std::unique_ptr<TALVOFileReceiver> makeReceiver(const std::string& desktopPath,
                                                  fake::FileSystemCalls naming = systemCalls()) {
    // Held by pointer so that growth of the vector does not move a file system that a receiver
    // refers to.
    fileSystems.push_back(std::make_unique<fake::FakeFileSystem>(std::move(naming)));
    return std::make_unique<TALVOFileReceiver>(
        desktopPath, root.string(),
        [this](Json reply) {
          // Logged in the same list as the reveals, because replies alone could not show which of
          // the two sinks was called first.
          events.push_back("reply");
          replies.push_back(std::move(reply));
        },
        [this](std::string path) { events.push_back("reveal " + path); }, *fileSystems.back());
  }

  // Sends a body the way the controller does; returns the reply, or null when
  // there was none.
  Json send(Json body, const std::string& requestId = "r") {
    // Written into the body first, so that fileRequestId judges the id from the message as it does
    // for one sent by the page.
    body["requestId"] = requestId;
    std::optional<std::string> accepted = TALVOFileReceiver::fileRequestId(body);
    // A refused request id never reaches the receiver. The caller sees the same null as for a body
    // that was handled without a reply; replies.empty() tells that nothing was sent.
    if (!accepted) return nullptr;
    const std::size_t before = replies.size();
    receiver->handleFileMessage(body, *accepted);
    if (replies.size() == before) return nullptr;
    // One handled message gives one reply: a second one for the same message would fail here, in
    // whichever test it happens.
    EXPECT_EQ(replies.size(), before + 1);
    return replies.back();
  }

  // Name and size are Json rather than a string and a number, so that a test can also send values
  // of the wrong type.
  Json begin(const Json& name, const Json& size, const std::string& id = "t1") {
    return send({{"type", "fileBegin"}, {"id", id}, {"name", name}, {"size", size}});
  }
  // Sends the text as it stands, for data that is not valid base64 or has an unusual length; chunk
  // encodes real bytes and comes through here.
  Json chunkText(const std::string& text, const std::string& id = "t1") {
    return send({{"type", "fileChunk"}, {"id", id}, {"data", text}});
  }
  Json chunk(const std::string& bytes, const std::string& id = "t1") {
    return chunkText(base64(bytes), id);
  }
  // Sends no "sha256" member at all, which asks for no comparison; finishWith always sends one,
  // even when its value is null.
  Json finish(const std::string& id = "t1") { return send({{"type", "fileFinish"}, {"id", id}}); }
  Json finishWith(const Json& sha, const std::string& id = "t1") {
    return send({{"type", "fileFinish"}, {"id", id}, {"sha256", sha}});
  }
  Json cancel(const std::string& id = "t1") { return send({{"type", "fileCancel"}, {"id", id}}); }

  // Sends a whole file; returns the finish reply.
  Json save(const std::string& name, const std::string& bytes) {
    // An empty file sends no chunk. The chunk replies are not examined: a lost or refused chunk
    // shows in the finish reply, through the size or the digest.
    EXPECT_EQ(begin(name, bytes.size())["ok"], true);
    for (std::size_t at = 0; at < bytes.size(); at += 32768) chunk(bytes.substr(at, 32768));
    return finishWith(sha256Hex(bytes));
  }

  // Sorted because a directory listing comes in no fixed order. Hidden names are included, so part
  // files show up. An absent folder gives the same empty list as an empty one, so a test that
  // cares about the difference must ask fs::exists.
  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> entries() const { return entries(folder); }

  static Json error(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }
  // The reply without its "requestId", for comparison.
  static Json without(Json reply) {
    reply.erase("requestId");
    return reply;
  }

  fs::path root, desktop, folder;
  std::vector<Json> replies;
  std::vector<std::string> events;
  // Every receiver's file system, kept while the test lasts.
  std::vector<std::unique_ptr<fake::FakeFileSystem>> fileSystems;
  // Declared last, so it is destroyed before the file systems it refers to and the vectors its
  // sinks write to, even if TearDown did not run to its end.
  std::unique_ptr<TALVOFileReceiver> receiver;
};

// Neither the Desktop nor the folder exists when the message arrives, so both must come out with
// mode 0700, the missing parent as well as the folder itself.
TEST_F(FileReceiverTest, PrepareCreatesPrivateFolderAndParents) {
  Json reply = send({{"type", "filesPrepare"}}, "p1");
  EXPECT_EQ(reply, (Json{{"requestId", "p1"},
                         {"ok", true},
                         {"folder", folder.string()},
                         {"name", "talvo archivos"},
                         {"version", 2},
                         {"ready", true}}));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(desktop), 0700u);
  EXPECT_TRUE(entries().empty()) << "the probe file is removed";
}

// The mode 0700 applies to what the receiver creates. A folder the user opened to others with 0755
// stays as it is.
TEST_F(FileReceiverTest, ExistingFolderKeepsItsPermissions) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(send({{"type", "filesPrepare"}})["ok"], true);
  EXPECT_EQ(modeOf(folder), 0755u);
}

// The reveal sink must have been called by the time the reply goes out, so the page learns of
// success after the folder was handed over to be shown.
TEST_F(FileReceiverTest, RevealShowsFolderBeforeReplying) {
  EXPECT_EQ(without(send({{"type", "filesReveal"}})), (Json{{"ok", true}}));
  EXPECT_EQ(events, (std::vector<std::string>{"reveal " + folder.string(), "reply"}));
}

// One obstacle at the folder's path: arrange builds it on a Desktop that does not exist yet, and
// sentence is the error that each request must then give.
struct FolderCase {
  std::function<void(const fs::path& desktop, const fs::path& elsewhere)> arrange;
  std::string sentence;
  const char* reason;
};

// The first case gets past the creation step, since a link to a directory counts as made there,
// and is refused by the lstat check after it. The other two already fail in the creation step, so
// their sentence comes from the errno.
TEST_F(FileReceiverTest, FolderThatIsNotARealDirectoryIsRefused) {
  const std::vector<FolderCase> cases = {
      {[](const fs::path& d, const fs::path& elsewhere) {
         fs::create_directories(d);
         fs::create_directory_symlink(elsewhere, d / "talvo archivos");
       },
       kNotAFolder, "a link to a directory elsewhere"},
      {[](const fs::path& d, const fs::path&) {
         fs::create_directories(d);
         fs::create_symlink("/nonexistent/target", d / "talvo archivos");
       },
       "Not a directory", "a dangling link is in the way of creation (C locale text)"},
      {[](const fs::path& d, const fs::path&) {
         fs::create_directories(d);
         std::ofstream(d / "talvo archivos") << "x";
       },
       "Not a directory", "a plain file in the way (C locale text)"},
  };
  for (const FolderCase& c : cases) {
    fs::remove_all(desktop);
    // Rebuilt empty for each case, so that anything found in it afterwards was written through the
    // link by this case's requests.
    const fs::path elsewhere = root / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    c.arrange(desktop, elsewhere);
    events.clear();
    for (const char* type : {"filesPrepare", "filesReveal"}) {
      EXPECT_EQ(without(send({{"type", type}})), error(c.sentence)) << c.reason << " " << type;
    }
    EXPECT_EQ(without(begin("a.txt", 1)), error(c.sentence)) << c.reason;
    // Three requests were sent, so three plain replies are expected; a reveal would add an entry
    // of its own to the list.
    EXPECT_EQ(events, std::vector<std::string>(3, "reply")) << c.reason << ": nothing revealed";
    EXPECT_TRUE(entries(elsewhere).empty()) << c.reason << ": nothing written through the link";
  }
}

// An empty Desktop path stands for a user without one, and the refusal comes as an ordinary error
// reply rather than as silence.
TEST_F(FileReceiverTest, NoDesktopIsRefused) {
  receiver = makeReceiver("");
  EXPECT_EQ(without(send({{"type", "filesPrepare"}})),
            error("No se pudo localizar el Escritorio de este Mac."));
}

// An id of 97 code units is one over the limit and the message is dropped. The empty string is a
// valid id, though: the message is answered and its reply carries "".
TEST_F(FileReceiverTest, RequestIdRuleDecidesWhetherThereIsAReply) {
  EXPECT_EQ(send({{"type", "filesPrepare"}}, std::string(97, 'a')), nullptr);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(send({{"type", "filesPrepare"}}, "")["requestId"], "");
}

// The request ids are valid here, so the missing reply comes from the type alone, whether it is
// unknown or absent.
TEST_F(FileReceiverTest, OtherTypesAreNotFileMessages) {
  EXPECT_EQ(send({{"type", "fileDelete"}, {"id", "t1"}}), nullptr);
  EXPECT_EQ(send({{"id", "t1"}}), nullptr);
}

TEST_F(FileReceiverTest, TransferIdMustBeOneTo96CodeUnits) {
  const std::vector<std::pair<Json, const char*>> badIds = {
      {Json(), "missing"}, {7, "a number"}, {"", "empty"}, {std::string(97, 'i'), "97 code units"}};
  for (const char* type : {"fileBegin", "fileChunk", "fileFinish", "fileCancel"}) {
    for (const auto& [id, reason] : badIds) {
      // The body carries the fields of all four message types with valid values ("QQ==" is one
      // byte, matching size 1), so the id is the one thing that can be refused.
      Json body = {{"type", type}, {"name", "a.txt"}, {"size", 1}, {"data", "QQ=="}};
      // A null in the table means that the member is left out, not that it is sent as null.
      if (!id.is_null()) body["id"] = id;
      EXPECT_EQ(without(send(body)), error("Transferencia no válida.")) << type << ": " << reason;
    }
  }
  // Cancel answers success even when no transfer is active, so this checks the length limit of the
  // id and nothing else.
  EXPECT_EQ(without(cancel(std::string(96, 'i'))), (Json{{"ok", true}})) << "96 code units";
}

struct SizeCase {
  Json size;
  bool accepted;
  const char* reason;
};

// The size is judged by its value, not by how the number is written: 2147483648.0 passes like the
// integer, while 1.5 does not.
TEST_F(FileReceiverTest, AnnouncedSizeTable) {
  const std::vector<SizeCase> cases = {
      {0, true, "an empty file"},
      {2147483648LL, true, "2^31 is the inclusive limit"},
      {2147483648.0, true, "the limit as a floating-point number"},
      {2147483649LL, false, "one past the limit"},
      {1.5, false, "a fraction"},
      {-1, false, "negative"},
      {"5", false, "a string"},
      {true, false, "a boolean"},
      {Json(), false, "null"},
  };
  for (const SizeCase& c : cases) {
    Json reply = begin("a.txt", c.size);
    if (c.accepted) {
      EXPECT_EQ(without(reply), (Json{{"ok", true}, {"name", "a.txt"}})) << c.reason;
      // Ends the accepted transfer, since the next row's begin would otherwise be refused because
      // a file is already being received.
      cancel();
    } else {
      EXPECT_EQ(without(reply), error(kBadNameOrSize)) << c.reason;
    }
    EXPECT_TRUE(entries().empty()) << c.reason;
  }
  EXPECT_EQ(without(begin(12, 1)), error(kBadNameOrSize)) << "a number as the name";
}

TEST_F(FileReceiverTest, ReceivesIntoHiddenPartFileThenRenamesOnce) {
  // 70000 bytes travel as two full chunks of 32768 and a last one of 4464, so both a full and a
  // partial chunk are covered.
  const std::string bytes = bytesOf(70000);
  ASSERT_EQ(without(begin("informe.pdf", bytes.size())), (Json{{"ok", true}, {"name", "informe.pdf"}}));
  // The name is random, so it is taken from the listing and kept: the comparison after the chunks
  // shows that the data went to this same entry.
  std::vector<std::string> during = entries();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      during[0], std::regex(R"(\.talvo-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.part)")))
      << during[0];
  EXPECT_EQ(modeOf(folder / during[0]), 0600u);

  // "bytes" is the running total and not the length of this chunk: 32768, then 65536, then 70000.
  EXPECT_EQ(without(chunk(bytes.substr(0, 32768))), (Json{{"ok", true}, {"bytes", 32768}}));
  EXPECT_EQ(without(chunk(bytes.substr(32768, 32768))), (Json{{"ok", true}, {"bytes", 65536}}));
  EXPECT_EQ(without(chunk(bytes.substr(65536))), (Json{{"ok", true}, {"bytes", 70000}}));
  EXPECT_EQ(entries(), during) << "no entry under the final name before the finish";

  Json reply = finishWith(sha256Hex(bytes));
  EXPECT_EQ(without(reply), (Json{{"ok", true},
                                  {"name", "informe.pdf"},
                                  {"bytes", 70000},
                                  {"path", (folder / "informe.pdf").string()}}));
  EXPECT_EQ(entries(), std::vector<std::string>{"informe.pdf"});
  EXPECT_EQ(readFile(folder / "informe.pdf"), bytes);
  // The rename moves the same file, so the part file's private mode is also the mode of the saved
  // one.
  EXPECT_EQ(modeOf(folder / "informe.pdf"), 0600u);
}

// One chunk judged against an announced size. before is raw bytes that send encodes and must be
// accepted; data is the base64 text itself, sent unchanged.
struct ChunkCase {
  std::uint64_t size;
  std::string before;  // bytes accepted first
  std::string data;
  bool accepted;
  const char* reason;
};

TEST_F(FileReceiverTest, ChunkTable) {
  const std::string full = base64(bytesOf(32768));
  // 32768 bytes make 10922 whole groups and two bytes more, so 10923 groups or 43692 characters
  // with one "=" at the end. A text of the same length without padding holds 32769 bytes, so the
  // length of the text alone cannot enforce the limit.
  ASSERT_EQ(full.size(), 43692u);
  // 43692 characters without padding decode to 32769 bytes.
  const std::string oneByteTooMany = base64(bytesOf(32769)).substr(0, 43692);
  // The sizes of 40000 leave room for more than one chunk, so those rows are refused for the
  // chunk's own length and not for passing the announced size. The rows with size 10 and clean
  // text do the opposite and test the announced size.
  const std::vector<ChunkCase> cases = {
      {32768, "", full, true, "43692 characters, 32768 bytes"},
      {40000, "", full + "QQ==", false, "43696 characters"},
      {40000, "", full + "Q", false, "43693 characters"},
      {40000, "", oneByteTooMany, false, "decodes to 32769 bytes"},
      {10, "", "QUJD\nREVG", false, "a line break"},
      {10, "", "QUJD REVG", false, "a space"},
      {10, "", "QUJDREVG", true, "no padding needed"},
      {10, "", "QUJDREU", false, "padding missing"},
      {10, "", base64(bytesOf(11)), false, "one byte past the size"},
      {10, bytesOf(6), base64(bytesOf(5)), false, "one byte past the size, after a chunk"},
      {10, bytesOf(6), base64(bytesOf(4)), true, "exactly up to the size, after a chunk"},
      {10, "", "", false, "empty data"},
      {0, "", "QQ==", false, "any chunk of an empty file"},
  };
  for (const ChunkCase& c : cases) {
    ASSERT_EQ(begin("a.bin", c.size)["ok"], true) << c.reason;
    if (!c.before.empty()) {
      ASSERT_EQ(chunk(c.before)["ok"], true) << c.reason;
    }
    Json reply = chunkText(c.data);
    if (c.accepted) {
      EXPECT_EQ(reply["ok"], true) << c.reason;
      EXPECT_EQ(entries().size(), 1u) << c.reason;
      // The transfer is still open after an accepted chunk, and the next row needs to begin one
      // with the same id.
      cancel();
    } else {
      EXPECT_EQ(without(reply), error(kWrongSize)) << c.reason;
      EXPECT_TRUE(entries().empty()) << c.reason << ": part file removed";
      // A refused chunk ends the transfer instead of waiting for a better one, so even a valid
      // chunk afterwards finds nothing to go to.
      EXPECT_EQ(without(chunk("x")), error(kGone)) << c.reason << ": the transfer ended";
    }
  }
  // A missing "data" member and one that is a number get the same answer as bad text, and end the
  // transfer in the same way.
  for (const Json& data : {Json(), Json(5)}) {
    ASSERT_EQ(begin("a.bin", 10)["ok"], true);
    Json body = {{"type", "fileChunk"}, {"id", "t1"}};
    if (!data.is_null()) body["data"] = data;
    EXPECT_EQ(without(send(body)), error(kWrongSize)) << data;
    EXPECT_TRUE(entries().empty());
  }
}

// One finish: the digest to send, how many of the 1000 bytes arrive before it, and the sentence
// expected. A discarded Json serves as the mark for "leave the member out", because null is itself
// a value under test.
struct FinishCase {
  Json sha;  // discarded: no "sha256" member
  std::size_t sent;
  std::string sentence;  // empty: saved
  const char* reason;
};

TEST_F(FileReceiverTest, FinishTable) {
  const std::string bytes = bytesOf(1000);
  const std::string hex = sha256Hex(bytes);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<FinishCase> cases = {
      {hex, 1000, "", "lower-case digest"},
      {upper, 1000, "", "upper-case digest"},
      {Json::value_t::discarded, 1000, "", "no digest: no comparison"},
      {hex + " ", 1000, kMismatch, "digest followed by a space"},
      {sha256Hex("other"), 1000, kMismatch, "another digest"},
      {hex.substr(1), 1000, kMismatch, "63 digits"},
      {Json(), 1000, kMismatch, "null is a member too"},
      {7, 1000, kMismatch, "a number"},
      {hex, 999, "El archivo llegó incompleto. Vuelve a copiarlo.", "one byte missing"},
  };
  for (const FinishCase& c : cases) {
    // Without this the second saved row would find "datos.bin" taken and be saved as "datos
    // (1).bin".
    fs::remove_all(folder);
    ASSERT_EQ(begin("datos.bin", bytes.size())["ok"], true) << c.reason;
    // In the last row 999 bytes arrive with the digest of all 1000. Both checks would fail, and
    // the expected sentence is the one about size, so the size has to be checked first.
    ASSERT_EQ(chunk(bytes.substr(0, c.sent))["ok"], true) << c.reason;
    Json reply = c.sha.is_discarded() ? finish() : finishWith(c.sha);
    if (c.sentence.empty()) {
      EXPECT_EQ(reply["ok"], true) << c.reason;
      EXPECT_EQ(entries(), std::vector<std::string>{"datos.bin"}) << c.reason;
      EXPECT_EQ(readFile(folder / "datos.bin"), bytes) << c.reason;
    } else {
      EXPECT_EQ(without(reply), error(c.sentence)) << c.reason;
      EXPECT_TRUE(entries().empty()) << c.reason << ": part file removed";
    }
  }
}

// No chunk is sent, since an empty file accepts none; the finish must still match the digest of
// zero bytes and leave a real file with that name.
TEST_F(FileReceiverTest, EmptyFileIsSaved) {
  ASSERT_EQ(begin("vacio.txt", 0)["ok"], true);
  EXPECT_EQ(without(finishWith(sha256Hex(""))),
            (Json{{"ok", true},
                  {"name", "vacio.txt"},
                  {"bytes", 0},
                  {"path", (folder / "vacio.txt").string()}}));
  EXPECT_EQ(fs::file_size(folder / "vacio.txt"), 0u);
}

// finals lists, in order, the names that repeated saves of name must receive.
struct CounterCase {
  std::string name;
  std::vector<std::string> finals;
};

TEST_F(FileReceiverTest, CollisionsGetACounter) {
  // The counter goes before the last extension only, so "archivo.tar.gz" becomes "archivo.tar
  // (1).gz". The leading dot of ".oculto" does not start an extension, and the counter goes at the
  // end.
  const std::vector<CounterCase> cases = {
      {"informe.pdf", {"informe.pdf", "informe (1).pdf", "informe (2).pdf"}},
      {"informe", {"informe", "informe (1)"}},
      {"archivo.tar.gz", {"archivo.tar.gz", "archivo.tar (1).gz"}},
      {".oculto", {".oculto", ".oculto (1)"}},
  };
  for (const CounterCase& c : cases) {
    for (std::size_t i = 0; i < c.finals.size(); ++i) {
      // Each save has its own contents, so reading the file back shows that this save's bytes, and
      // not an earlier one's, are under the name reported.
      const std::string bytes = bytesOf(10, static_cast<unsigned>(i));
      Json reply = save(c.name, bytes);
      EXPECT_EQ(reply["name"], c.finals[i]) << c.name;
      EXPECT_EQ(reply["path"], (folder / c.finals[i]).string());
      EXPECT_EQ(readFile(folder / c.finals[i]), bytes) << "nothing overwritten";
    }
  }
}

// A call that fails at once with the given errno, as a file system that does
// not offer it answers.
std::function<int(int, const char*, const char*)> refused(int code) {
  // errno is set inside the call because the receiver reads it right after a result other than 0
  // and chooses its next step from it.
  return [code](int, const char*, const char*) {
    errno = code;
    return -1;
  };
}

// The system's calls with the exclusive rename refused as NFS (EINVAL) or an
// old kernel (ENOSYS) refuses it.
fake::FileSystemCalls renameRefused(int code) {
  // Only the rename is replaced. The link stays the system's own, so the fallback can still give
  // the file its name.
  fake::FileSystemCalls calls = systemCalls();
  calls.renameNoReplace = refused(code);
  return calls;
}

// The plain name and the counters 1 to 9999 make 10000 entries, every candidate the receiver may
// try, so the search must end with an error.
TEST_F(FileReceiverTest, AllCountersTakenFails) {
  fs::create_directories(folder);
  auto touch = [this](const std::string& name) {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  };
  touch("informe.pdf");
  for (int n = 1; n <= 9999; ++n) touch("informe (" + std::to_string(n) + ").pdf");
  const std::vector<std::pair<fake::FileSystemCalls, const char*>> namings = {
      {systemCalls(), "exclusive rename"},
      {renameRefused(EINVAL), "hard link where the rename is refused"},
  };
  // Both ways of naming run on the same folder: the first refusal must leave it unchanged, or the
  // second count would already be wrong.
  for (const auto& [naming, reason] : namings) {
    receiver = makeReceiver(desktop.string(), naming);
    Json reply = save("informe.pdf", "abc");
    EXPECT_EQ(without(reply), error("No se pudo guardar el archivo sin sobrescribir otro existente."))
        << reason;
    EXPECT_EQ(entries().size(), 10000u) << reason << ": no part file left, nothing replaced";
    // The occupied file was made empty and the transfer carried "abc", so a size of 0 shows that
    // it was not replaced.
    EXPECT_EQ(fs::file_size(folder / "informe.pdf"), 0u) << reason;
  }
}

// One way in which the rename, and possibly the link after it, can fail. An empty finals means
// that the save must be refused and leave nothing behind.
struct RefusedRenameCase {
  int renameError;
  // The link call, given the system's own.
  std::function<int(int, const char*, const char*)> link;
  std::vector<std::string> finals;  // names of three saves of "informe.pdf"; empty: refused
  const char* reason;
};

TEST_F(FileReceiverTest, RefusedExclusiveRenameFallsBackToAHardLink) {
  const auto systemLink = systemCalls().link;
  // Over NFS a retried LINK request can report EEXIST for the entry that its
  // first transmission made.
  const auto linkThenReportExists = [systemLink](int directoryFD, const char* from, const char* to) {
    // A real failure of the link passes through with its own errno. After a success the link
    // exists but EEXIST is reported, so the receiver has to compare the entry with its part file
    // to recognise it as its own.
    if (systemLink(directoryFD, from, to) != 0) return -1;
    errno = EEXIST;
    return -1;
  };
  const std::vector<std::string> counted = {"informe.pdf", "informe (1).pdf", "informe (2).pdf"};
  // EINVAL and ENOSYS are the two rename errors that lead on to the link. With EXDEV the link
  // would work, yet the save must fail, which shows that the link is not tried for other errors.
  const std::vector<RefusedRenameCase> cases = {
      {EINVAL, systemLink, counted, "NFS and FUSE refuse RENAME_NOREPLACE with EINVAL"},
      {ENOSYS, systemLink, counted, "a kernel without renameat2"},
      {EINVAL, linkThenReportExists, {"informe.pdf"}, "a link reported as existing is ours"},
      {EINVAL, refused(EPERM), {}, "no hard links either (EPERM)"},
      {EINVAL, refused(EOPNOTSUPP), {}, "no hard links either (EOPNOTSUPP)"},
      {EXDEV, systemLink, {}, "any other rename failure is final"},
  };
  for (const RefusedRenameCase& c : cases) {
    fs::remove_all(folder);
    fake::FileSystemCalls naming = renameRefused(c.renameError);
    naming.link = c.link;
    receiver = makeReceiver(desktop.string(), naming);
    // A case that must be refused needs one attempt; the others are saved once for each expected
    // name, so the counter is tested on the fallback too.
    const std::size_t saves = c.finals.empty() ? 1 : c.finals.size();
    for (std::size_t i = 0; i < saves; ++i) {
      const std::string bytes = bytesOf(100, static_cast<unsigned>(i));
      Json reply = save("informe.pdf", bytes);
      if (c.finals.empty()) {
        EXPECT_EQ(without(reply),
                  error("No se pudo guardar el archivo sin sobrescribir otro existente."))
            << c.reason;
        continue;
      }
      EXPECT_EQ(without(reply), (Json{{"ok", true},
                                      {"name", c.finals[i]},
                                      {"bytes", 100},
                                      {"path", (folder / c.finals[i]).string()}}))
          << c.reason;
      EXPECT_EQ(readFile(folder / c.finals[i]), bytes) << c.reason << ": nothing overwritten";
      EXPECT_EQ(modeOf(folder / c.finals[i]), 0600u) << c.reason;
      EXPECT_EQ(linkCount(folder / c.finals[i]), 1u) << c.reason << ": the part name is gone";
    }
    std::vector<std::string> expected = c.finals;
    // entries() is in byte order, where a space comes before a dot, so "informe (1).pdf" precedes
    // "informe.pdf" although it was saved later.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected) << c.reason << ": no part file, no half-visible file";
  }
}

// Another writer of the folder puts its own file at the part name after the
// data's sync and before the naming call: the name must not be given to it.
TEST_F(FileReceiverTest, APartNameTakenOverBeforeNamingIsNeverReportedSaved) {
  const auto system = systemCalls();
  const auto swapThen = [](std::function<int(int, const char*, const char*)> call) {
    // The flag makes the swap happen on the first call only. The receiver may call the rename
    // again to move the wrong file back to the part name, and that call must act on the folder as
    // it finds it.
    return [call, swapped = false](int directoryFD, const char* from, const char* to) mutable {
      if (!swapped) {
        swapped = true;
        ::unlinkat(directoryFD, from, 0);
        // The receiver still has the removed part file open, so its inode stays in use and the new
        // file gets another one. That difference is what tells the two apart.
        const int fd = ::openat(directoryFD, from, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(fd, "intruder", 8), 8);
        ::close(fd);
      }
      return call(directoryFD, from, to);
    };
  };
  struct Case {
    fake::FileSystemCalls naming;
    const char* reason;
  };
  fake::FileSystemCalls byRename = system;
  byRename.renameNoReplace = swapThen(system.renameNoReplace);
  // Here the rename is refused in both directions, so the wrong file cannot be moved back to the
  // part name and is removed directly from the final name instead.
  fake::FileSystemCalls byLink = renameRefused(EINVAL);
  byLink.link = swapThen(system.link);
  const std::vector<Case> cases = {{byRename, "the exclusive rename"}, {byLink, "the hard link"}};
  for (const Case& c : cases) {
    fs::remove_all(folder);
    receiver = makeReceiver(desktop.string(), c.naming);
    const std::size_t descriptors = openDescriptors();
    // "original" and "intruder" are both 8 bytes long, and the digest covers the bytes sent, so
    // neither the size nor the digest can reveal the swap; the identity of the file has to.
    ASSERT_EQ(begin("informe.pdf", 8)["ok"], true) << c.reason;
    ASSERT_EQ(chunk("original")["ok"], true) << c.reason;
    EXPECT_EQ(without(finishWith(sha256Hex("original"))), error(kGone)) << c.reason;
    EXPECT_TRUE(entries().empty()) << c.reason << ": nothing under the final name, no part file";
    EXPECT_EQ(openDescriptors(), descriptors) << c.reason << ": no descriptor left open";
  }
}

// The folder is moved away in the middle of a transfer and something else takes its path. The next
// chunk must be refused, and the cleaning up must happen in the moved folder, which the receiver
// still reaches through its descriptor.
TEST_F(FileReceiverTest, FolderReplacedMidTransferEndsIt) {
  struct Case {
    std::function<void(const fs::path& folder, const fs::path& moved)> replace;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {[](const fs::path& f, const fs::path&) { fs::create_directory(f); }, "by a new directory"},
      // The link leads to the very directory the transfer holds: only the
      // entry itself, not what it leads to, may be compared.
      {[](const fs::path& f, const fs::path& m) { fs::create_directory_symlink(m, f); },
       "by a link to the moved folder itself"},
  };
  for (const Case& c : cases) {
    fs::remove_all(desktop);
    const std::size_t descriptors = openDescriptors();
    ASSERT_EQ(begin("a.bin", 20)["ok"], true) << c.reason;
    // Five bytes of 20, so the later chunks of five would fit the announced size and their refusal
    // must come from the folder.
    ASSERT_EQ(chunk(bytesOf(5))["ok"], true) << c.reason;
    const fs::path moved = desktop / "movida";
    fs::rename(folder, moved);
    c.replace(folder, moved);
    EXPECT_EQ(without(chunk(bytesOf(5))), error(kGone)) << c.reason;
    // The part file is removed relative to the held folder and not by path; by path, the removal
    // would look in the replacement.
    EXPECT_TRUE(entries(moved).empty()) << c.reason << ": part file removed from the moved folder";
    EXPECT_EQ(without(chunk(bytesOf(5))), error(kGone)) << c.reason << ": the transfer is over";
    EXPECT_EQ(openDescriptors(), descriptors) << c.reason;
  }
}

// A receiver killed with SIGKILL at each stage of a transfer leaves nothing
// under the final name: the data only ever has its hidden part name until
// the one exclusive rename.
TEST_F(FileReceiverTest, KilledAtAnyStageLeavesNoFileUnderItsFinalName) {
  enum class Stage { AfterBegin, AfterChunk, SyncedBeforeNaming };
  for (Stage stage : {Stage::AfterBegin, Stage::AfterChunk, Stage::SyncedBeforeNaming}) {
    fs::remove_all(desktop);
    // The child writes one byte when it has reached its stage, so the parent kills it at a known
    // point and needs no delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Stops at the stage: tells the parent, then waits to be killed.
      auto stop = [&ready] {
        // The exit codes 3, 4 and 5 mark a failed write, a return from the pause and a finish that
        // was not stopped. _exit keeps the child from running the parent's test clean-up.
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        ::pause();
        ::_exit(4);
      };
      fake::FileSystemCalls naming = systemCalls();
      // The naming call is the stop for the last stage: by then the data has been checked and
      // synced, and no final name has been given yet.
      naming.renameNoReplace = [&stop](int, const char*, const char*) -> int { stop(); return -1; };
      fake::FakeFileSystem fileSystem(naming);
      // The child uses a receiver of its own and not the fixture's. SIGKILL lets no destructor
      // run, so its part file stays behind as after a real crash.
      TALVOFileReceiver doomed(
          desktop.string(), root.string(), [](Json) {}, [](std::string) {}, fileSystem);
      const std::string bytes = bytesOf(1000);
      doomed.handleFileMessage({{"type", "fileBegin"}, {"id", "t1"}, {"name", "informe.pdf"}, {"size", 1000}}, "r");
      if (stage == Stage::AfterBegin) stop();
      doomed.handleFileMessage({{"type", "fileChunk"}, {"id", "t1"}, {"data", base64(bytes)}}, "r");
      if (stage == Stage::AfterChunk) stop();
      doomed.handleFileMessage({{"type", "fileFinish"}, {"id", "t1"}, {"sha256", sha256Hex(bytes)}}, "r");
      ::_exit(5);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own writing end, so a child that dies early makes this read return
    // 0 instead of blocking.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << static_cast<int>(stage);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Makes sure that the child was still waiting at its stage when the signal came; an exit by
    // itself would mean that the stage was missed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(stage);
    for (const std::string& name : entries()) {
      EXPECT_TRUE(name.starts_with(".talvo-") && name.ends_with(".part"))
          << static_cast<int>(stage) << ": only a hidden part file may stay, not " << name;
    }
  }
}

TEST_F(FileReceiverTest, SecondBeginDoesNotDisturbTheTransfer) {
  ASSERT_EQ(begin("a.bin", 4)["ok"], true);
  // Neither the active id nor a new one may start a second transfer, and the refusal leaves the
  // first as it was.
  for (const char* id : {"t1", "t2"}) {
    EXPECT_EQ(without(begin("b.bin", 4, id)), error("Ya se está recibiendo un archivo.")) << id;
  }
  // A message with another id is answered as if its transfer were gone, without ending the active
  // one: the right id goes on and finishes below.
  EXPECT_EQ(without(chunk("abcd", "t2")), error(kGone)) << "another id";
  EXPECT_EQ(without(finish("t2")), error(kGone)) << "another id";
  EXPECT_EQ(chunk("abcd")["ok"], true);
  EXPECT_EQ(finish()["name"], "a.bin");
}

// Cancel is answered the same whether or not it had anything to end, so the page can send it
// without knowing the state. Only the active id removes the part file.
TEST_F(FileReceiverTest, CancelAnswersSuccessForAnyId) {
  EXPECT_EQ(without(cancel("nadie")), (Json{{"ok", true}})) << "idle";
  ASSERT_EQ(begin("a.bin", 4)["ok"], true);
  EXPECT_EQ(without(cancel("otro")), (Json{{"ok", true}})) << "another id";
  EXPECT_EQ(entries().size(), 1u) << "the transfer goes on";
  EXPECT_EQ(without(cancel()), (Json{{"ok", true}}));
  EXPECT_TRUE(entries().empty()) << "part file removed";
  EXPECT_EQ(without(chunk("abcd")), error(kGone));
}

TEST_F(FileReceiverTest, FolderFailureCarryingTheActiveIdEndsTheTransfer) {
  // The folder's path becomes a link, so filesPrepare fails in both rounds. The active transfer
  // ends only when the failed message carries its id; otherwise its part file stays in the moved
  // folder.
  for (bool carriesId : {false, true}) {
    fs::remove_all(desktop);
    ASSERT_EQ(begin("a.bin", 4)["ok"], true);
    const fs::path moved = desktop / "movida";
    fs::rename(folder, moved);
    fs::create_directory_symlink(moved, folder);
    Json body = {{"type", "filesPrepare"}};
    if (carriesId) body["id"] = "t1";
    EXPECT_EQ(without(send(body)), error(kNotAFolder));
    EXPECT_EQ(entries(moved).size(), carriesId ? 0u : 1u) << "carries id: " << carriesId;
    // Closes the transfer left open by the round without an id, before the next round deletes the
    // Desktop and begins again.
    receiver->discardFile();
  }
}

TEST(LeftoverPartName, Table) {
  // A matching name is what makes an entry a candidate for deletion at start-up, so most rows are
  // near misses: one digit more or less, a moved hyphen, another case, an added ending.
  const struct {
    const char* name;
    bool ours;
  } rows[] = {
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part", true},
      {".talvo-prepare-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part", true},
      {".talvo-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.part", false},  // lower case: not how ours are written
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F.part", false},   // a digit short
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00.part", false},
      {".talvo-0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0-.part", false},  // hyphens misplaced
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0.part", false},
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part.txt", false},
      {".talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.PART", false},
      {"talvo-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part", false},
      {".talvo-other-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part", false},
      {".talvo-prepare-.part", false},
      {".talvo-.part", false},
      {"informe.part", false},
  };
  for (const auto& row : rows) EXPECT_EQ(TALVOFileReceiver::leftoverPartName(row.name), row.ours) << row.name;
}

// Each entry but two breaks one condition for removal: the form of the name, being a regular file,
// the owner, or the free lock. Just the plain part and probe files may go.
TEST_F(FileReceiverTest, LeftoverPartFilesOfOurNamingAloneAreRemoved) {
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  const std::string part = ".talvo-" + uuid + ".part";
  const std::string probe = ".talvo-prepare-" + uuid + ".part";
  receiver->removeLeftoverPartFiles();
  EXPECT_FALSE(fs::exists(folder)) << "an absent folder is not created";

  fs::create_directories(folder);
  const fs::path outside = root / "outside.part";
  for (const fs::path& path : {folder / part, folder / probe, folder / "informe.bin", outside,
                               folder / (".talvo-" + std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0") + ".part")}) {
    std::ofstream(path) << "x";
  }
  const std::string linked = ".talvo-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part";
  fs::create_symlink(outside, folder / linked);
  const std::string folderNamed = ".talvo-2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part";
  fs::create_directory(folder / folderNamed);
  // Another user's file; only root can make one, so elsewhere the row is a
  // file of ours with a non-matching name.
  const std::string foreign =
      ::geteuid() == 0 ? ".talvo-3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part" : ".talvo-3F1E2D3C.part";
  std::ofstream(folder / foreign) << "x";
  if (::geteuid() == 0) {
    // The group value of -1 leaves the group as it is, so only the owner differs.
    ASSERT_EQ(::chown((folder / foreign).c_str(), 4242, static_cast<gid_t>(-1)), 0);
  }
  // Another running copy's transfer holds its part file locked.
  const std::string live = ".talvo-4F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part";
  std::ofstream(folder / live) << "x";
  // A flock belongs to the opening and not to the process, so a lock held through this descriptor
  // blocks the receiver's own opening of the file as another program's lock would.
  const int held = ::open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  receiver->removeLeftoverPartFiles();
  ::close(held);
  // The part and probe files are the two missing from the list, which stands in the byte order
  // that entries() returns.
  EXPECT_EQ(entries(), (std::vector<std::string>{".talvo-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.part", linked,
                                                 folderNamed, foreign, live, "informe.bin"}));
  EXPECT_TRUE(fs::exists(outside)) << "a link is never followed";
}

TEST_F(FileReceiverTest, AnActiveTransfersPartFileSurvivesAnotherCopysCleanUp) {
  ASSERT_EQ(begin("a.bin", 4)["ok"], true);
  // A second receiver in the same process serves as the other copy, since its clean-up opens the
  // part file anew and its exclusive lock meets the shared one of the transfer.
  TALVOFileReceiver other(
      desktop.string(), root.string(), [](Json) {}, [](std::string) {}, platform::systemFileSystem());
  other.removeLeftoverPartFiles();
  ASSERT_EQ(entries().size(), 1u);
  // The transfer must also still work afterwards: the clean-up's attempt may not have disturbed
  // the file or the lock.
  chunk("abcd");
  EXPECT_EQ(finishWith(sha256Hex("abcd"))["ok"], true);
}

// Another copy's start-up clean-up may run at any moment, also while a part
// file is being made: here it runs just before every lock the receiver takes.
// The first lock is taken while the file has no name yet, and the clean-up
// must never find the part file unlocked. Where the folder's file system
// makes no unnamed files, the part file is made by name and locked at once,
// and a clean-up after that leaves it alone.
TEST_F(FileReceiverTest, APartFileIsLockedBeforeItHasItsName) {
  struct Case {
    const char* why;
    int unnamedError;  // 0: the system's unnamed file
  } cases[] = {{"an unnamed file, then linked", 0},
               {"no unnamed files on this file system", EOPNOTSUPP},
               {"a kernel without unnamed files", EISDIR}};
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fake::FileSystemCalls naming = systemCalls();
    if (c.unnamedError != 0) {
      // Fails like a file system or kernel that cannot make unnamed files, which sends the
      // receiver to its way of creating the part file by name.
      naming.unnamedFile = [code = c.unnamedError](int) {
        errno = code;
        return -1;
      };
    }
    receiver = makeReceiver(desktop.string(), naming);
    TALVOFileReceiver other(
        desktop.string(), root.string(), [](Json) {}, [](std::string) {}, platform::systemFileSystem());
    std::vector<nlink_t> namesAtEachLock;
    if (c.unnamedError == 0) {
      // Runs a whole clean-up at the moment before each lock. The clean-up's own flock calls do
      // not come back here, so the list holds the receiver's locks alone.
      runBeforeLock = [&](int fd) {
        struct stat status {};
        EXPECT_EQ(::fstat(fd, &status), 0);
        // The link count is the number of names the file has at that moment: 0 while it is
        // unnamed, 1 once the part name is given. At the second lock the first descriptor still
        // holds its own, which is why the clean-up leaves the file there.
        namesAtEachLock.push_back(status.st_nlink);
        other.removeLeftoverPartFiles();
      };
    }
    const Json began = begin("a.bin", 4);
    // Cleared before the first assertion that can leave the test, because the hook refers to
    // variables of this round of the loop.
    runBeforeLock = nullptr;
    ASSERT_EQ(began["ok"], true) << c.why;
    if (c.unnamedError == 0) {
      EXPECT_EQ(namesAtEachLock, (std::vector<nlink_t>{0, 1})) << "no name at the first lock, then the part name";
    }
    other.removeLeftoverPartFiles();
    ASSERT_EQ(entries().size(), 1u) << c.why;
    // The name is one that the clean-up looks for, so the file survived because of its lock and
    // not because it was passed over.
    EXPECT_TRUE(TALVOFileReceiver::leftoverPartName(entries()[0])) << entries()[0];
    // Both ways of making the file must give the same private mode.
    EXPECT_EQ(modeOf(folder / entries()[0]), 0600u) << c.why;
    chunk("abcd");
    EXPECT_EQ(finishWith(sha256Hex("abcd"))["ok"], true) << c.why;
    EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"}) << c.why;
  }
}

TEST_F(FileReceiverTest, DiscardIsSafeInEveryStateAndLeavesNothingOpen) {
  const std::size_t descriptors = openDescriptors();
  EXPECT_FALSE(receiver->transferFolderUnchanged()) << "idle";
  // Discarding twice in a row, both when idle and after a transfer, shows that the second call
  // finds nothing left to close or remove.
  receiver->discardFile();
  receiver->discardFile();

  ASSERT_EQ(begin("a.bin", 4)["ok"], true);
  EXPECT_TRUE(receiver->transferFolderUnchanged());
  // An active transfer holds two descriptors, the folder's and the part file's. The one used to
  // make the unnamed file must be closed by now, or the difference would be 3.
  EXPECT_EQ(openDescriptors(), descriptors + 2);
  receiver->discardFile();
  receiver->discardFile();
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(receiver->transferFolderUnchanged());

  save("b.bin", "abcd");
  // The transfer ended with the save, so there is no part name left for a discard to remove and
  // "b.bin" stays.
  receiver->discardFile();
  EXPECT_EQ(entries(), std::vector<std::string>{"b.bin"}) << "a saved file is never removed";

  ASSERT_EQ(begin("c.bin", 4)["ok"], true);
  // Destroyed in the middle of a transfer: the part file of "c.bin" must go and both descriptors
  // close, without a call to discardFile.
  receiver.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{"b.bin"}) << "destruction discards";
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace talvo
