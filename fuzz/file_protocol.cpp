// The file protocol as a sequence of messages, through the real receiver on
// the fuzzing thread, against a temporary Desktop. Checked after every input:
// each message with an acceptable request id got exactly one reply, a file
// reported saved has the reported size under the reported path, and once the
// receiver is gone no part file and no descriptor is left.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "files/file_receiver.h"
#include "testsupport/encoding.h"

namespace {

namespace fs = std::filesystem;
using talvo::Json;

// Made once per process and shared by all inputs. mkdtemp writes the final name over the X
// characters, so pattern has to be a writable array.
const fs::path& root() {
  static const fs::path made = [] {
    char pattern[] = "/tmp/talvo-fuzz-files-XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  return made;
}

// The iterator holds a descriptor of its own while it counts. It is in both the earlier and the
// later count, so it cancels out when they are compared.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

using talvo::testsupport::base64;
using talvo::testsupport::sha256Hex;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Builds one message whose members may be missing, well formed or arbitrary. sent holds the
// decoded bytes of the accepted chunks, so that some messages carry the digest that lets a
// fileFinish succeed.
Json message(FuzzedDataProvider& in, const std::string& sent) {
  Json body = Json::object();
  static const char* const kTypes[] = {"fileBegin", "fileChunk", "fileFinish", "fileCancel", "filesPrepare",
                                       "filesReveal"};
  body["type"] = kTypes[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
  // The fixed "r" and "t" let separate messages agree on one transfer, which random text would
  // seldom do. The random text may reach 120 characters, past the 96 units allowed, so the refusal
  // is reached as well.
  body["requestId"] = in.ConsumeBool() ? std::string("r") : in.ConsumeRandomLengthString(120);
  body["id"] = in.ConsumeBool() ? std::string("t") : in.ConsumeRandomLengthString(120);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: body["name"] = in.ConsumeRandomLengthString(300); break;
    case 1: body["name"] = in.PickValueInArray({"informe.pdf", ".oculto", "a", "con espacio.txt"}); break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange(0, 3)) {
    // Sizes up to 64 are small enough for a few chunks of at most 40 bytes to complete a file.
    case 0: body["size"] = in.ConsumeIntegralInRange<std::uint64_t>(0, 64); break;
    case 1: body["size"] = in.ConsumeFloatingPoint<double>(); break;
    case 2: body["size"] = in.ConsumeRandomLengthString(20); break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: body["data"] = base64(in.ConsumeRandomLengthString(40)); break;
    case 1: body["data"] = in.ConsumeRandomLengthString(60); break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: body["sha256"] = sha256Hex(sent); break;
    case 1: body["sha256"] = in.ConsumeRandomLengthString(70); break;
    default: break;
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const fs::path desktop = root() / "Desktop";
  const std::size_t descriptors = openDescriptors();
  // Declared outside the block below because the receiver's reply callback refers to it and must
  // not outlive it.
  std::vector<Json> replies;
  {
    // The inner block ends the receiver's life before descriptors and leftover files are looked
    // for.
    talvo::TALVOFileReceiver receiver(
        desktop.string(), root().string(), [&replies](Json reply) { replies.push_back(std::move(reply)); },
        [](std::string) {}, talvo::platform::systemFileSystem());
    std::string sent;  // what the chunks sent so far decode to, for a matching digest
    while (in.remaining_bytes() > 0) {
      const Json body = message(in, sent);
      const std::optional<std::string> requestId = talvo::TALVOFileReceiver::fileRequestId(body);
      if (!requestId) continue;
      const std::size_t before = replies.size();
      receiver.handleFileMessage(body, *requestId);
      // The count is taken as soon as the call returns, so a reply that came later would fail
      // here.
      if (replies.size() != before + 1) fail("not exactly one reply for " + body.dump());
      const Json& reply = replies.back();
      if (reply.value("requestId", "") != *requestId) fail("reply for another request: " + reply.dump());
      // Only an accepted begin clears the bytes; a refused one leaves the expected digest as it
      // was.
      if (body["type"] == "fileBegin" && reply["ok"] == true) sent.clear();
      if (body["type"] == "fileChunk" && reply["ok"] == true) {
        // Base64 decodes to fewer bytes than its text has, three for every four characters, so a
        // buffer of the text's length is enough.
        std::string bytes(body["data"].get<std::string>().size(), '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(body["data"].get<std::string>().data()),
                                      static_cast<int>(body["data"].get<std::string>().size()));
        const std::string& text = body["data"].get<std::string>();
        // EVP_DecodeBlock counts padding as decoded bytes: "YQ==" gives 3, and taking off its two
        // '=' signs leaves the single byte "a".
        const int padding = (text.size() >= 1 && text.back() == '=') + (text.size() >= 2 && text[text.size() - 2] == '=');
        sent += bytes.substr(0, static_cast<std::size_t>(n - padding));
      }
      if (body["type"] == "fileFinish" && reply["ok"] == true) {
        struct stat saved {};
        const std::string path = reply["path"].get<std::string>();
        // lstat does not follow a symbolic link, so a link at the reported path fails the regular
        // file test.
        if (::lstat(path.c_str(), &saved) != 0 || !S_ISREG(saved.st_mode) ||
            static_cast<std::uint64_t>(saved.st_size) != reply["bytes"].get<std::uint64_t>()) {
          fail("a file reported saved is not there as reported: " + reply.dump());
        }
      }
    }
  }
  if (openDescriptors() != descriptors) fail("a descriptor was left open");
  std::error_code ignored;
  // With the error code, a folder that was never made gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(desktop / "talvo archivos", ignored)) {
    const std::string name = entry.path().filename().string();
    // Probe names begin with the same prefix and end with the same suffix, so they are found too.
    if (name.starts_with(".talvo-") && name.ends_with(".part")) fail("a part file was left: " + name);
  }
  // Files saved by this input must not be there for the next one, where they could change the
  // names given.
  fs::remove_all(desktop, ignored);
  return 0;
}
