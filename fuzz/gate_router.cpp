// Page messages with arbitrary bodies and frame facts, through the whole
// controller over the deterministic backend: the main view's handler, the
// gate, the router and every feature behind it (files on a temporary
// Desktop). A message that the separate reading of the gate refuses must have
// no visible effect at all; the sanitizers catch the rest. A body whose
// type the gate reads off its end must have that type when parsed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/talvo_cloud.h"
#include "base/json_value.h"
#include "bridge/message.h"
#include "fuzz/rule_reading.h"
#include "platform/fake/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using talvo::Json;
using talvo::fake::FakePlatform;

constexpr const char* kHost = "localhost";
constexpr const char* kHome = "https://localhost/trial/1.1.1/preview";

// The resources and an empty Desktop, made once for the run.
const fs::path& root() {
  static const fs::path made = [] {
    char pattern[] = "/tmp/talvo-fuzz-gate-XXXXXX";
    const fs::path path = ::mkdtemp(pattern);
    fs::create_directories(path / "resources/performance_lab_web");
    fs::create_directories(path / "home/Desktop");
    for (const char* name : {"native-ui-bootstrap.js", "session-presentation.js", "lab-owner-access.js",
                             "home-window-size.js", "performance_lab_web/model.js"}) {
      std::ofstream(path / "resources" / name) << "0";
    }
    std::ofstream(path / "resources/performance_lab_web/index.html") << "<html></html>";
    return path;
  }();
  return made;
}

std::string pick(FuzzedDataProvider& in, std::initializer_list<const char*> usual) {
  const std::size_t choice = in.ConsumeIntegralInRange<std::size_t>(0, usual.size());
  if (choice == usual.size()) return in.ConsumeRandomLengthString(200);
  return usual.begin()[choice];
}

// A body: usually one of the routed types with fuzzed members, sometimes any text.
std::string body(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    std::string text = in.ConsumeRandomLengthString(2000);
    // Text that the gate may send on unparsed, JSON or not.
    if (in.ConsumeBool()) text += R"(,"type":"fileChunk"})";
    return text;
  }
  Json value = Json::object();
  value["type"] = pick(in, {"homeAccess", "homeSize", "homeLayout", "fullscreen", "workspace", "credentialLoad",
                            "credentialStore", "credentialForget", "fileBegin", "fileChunk", "fileFinish",
                            "fileCancel", "filesPrepare", "filesReveal", "performanceLabAccount",
                            "performanceLabToggle"});
  const int members = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < members; ++i) {
    const std::string key = pick(in, {"requestId", "id", "name", "size", "data", "sha256", "value", "enabled",
                                      "tab", "view", "width", "height", "version", "email", "password", "token"});
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: value[key] = in.ConsumeRandomLengthString(100); break;
      case 1: value[key] = in.ConsumeIntegral<std::int64_t>(); break;
      case 2: value[key] = in.ConsumeFloatingPoint<double>(); break;
      case 3: value[key] = in.ConsumeBool(); break;
      default: value[key] = nullptr; break;
    }
  }
  // Invalid UTF-8 in a member cannot be written as JSON text; such a body
  // is sent as raw text instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  FakePlatform p;
  p.resources = (root() / "resources").string();
  p.home = (root() / "home").string();
  p.desktop = (root() / "home/Desktop").string();
  {
    talvo::TALVOCloud cloud(p);
    cloud.setServiceHost(kHost);
    cloud.applicationDidFinishLaunching();
    talvo::fake::FakeWebView otherView;
    for (int n = in.ConsumeIntegralInRange(1, 8); n > 0 && in.remaining_bytes() != 0; --n) {
      p.view->url = pick(in, {kHome, "https://localhost/trial/1.1.1/preview/?x#y", "https://localhost:8443/trial/1.1.1/preview"});
      talvo::FrameFacts frame;
      frame.isMainFrame = in.ConsumeBool();
      frame.url = pick(in, {kHome, "https://localhost/trial/1.1.1/preview/#f", "https://evil.test/trial/1.1.1/preview",
                            "https://localhost/trial/1.1.1/preview/x"});
      frame.protocol = pick(in, {"https", "http", ""});
      frame.host = pick(in, {kHost, "evil.test", ""});
      frame.port = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int>();
      const bool fromMain = in.ConsumeBool();
      const std::string handler = pick(in, {"talvoMac"});
      const std::string text = body(in);
      // A body sent on unparsed for the type read off its end has that type
      // when it parses to an object (what parses to anything else the gate
      // drops on either path).
      if (const std::optional<std::string_view> type = talvo::lastMemberType(text)) {
        const std::optional<Json> parsed = talvo::parseJson(text);
        const std::string* parsedType = parsed ? talvo::stringMember(*parsed, "type") : nullptr;
        if (parsed && parsed->is_object() && (!parsedType || *parsedType != *type)) {
          std::fprintf(stderr, "the type read off the text is not the parsed one: %s\n", text.c_str());
          std::abort();
        }
      }

      const bool readingPasses = handler == "talvoMac" && fromMain && frame.isMainFrame &&
                                 talvo::fuzz::trustedHome(frame.url, kHost) &&
                                 talvo::fuzz::trustedHome(p.view->url, kHost) && frame.protocol == "https" &&
                                 frame.host == kHost;
      const std::size_t evaluations = p.view->evaluations.size(), exchanges = p.https.exchanges.size(),
                        opened = p.openedURLs.size(), windowCalls = p.window->calls.size();
      const int quits = p.quits;
      p.viewDelegate->pageMessage(fromMain ? static_cast<talvo::platform::WebView&>(*p.view) : otherView, handler,
                                  frame, talvo::platform::SharedText::of(text));
      p.viewDelegate->pageMessagesEnd(*p.view);
      p.settle();
      if (!readingPasses &&
          (p.view->evaluations.size() != evaluations || p.https.exchanges.size() != exchanges ||
           p.openedURLs.size() != opened || p.window->calls.size() != windowCalls || p.quits != quits)) {
        std::fprintf(stderr, "a message that the gate refuses had an effect: %s\n", text.c_str());
        std::abort();
      }
    }
  }
  p.settle();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(root() / "home/Desktop", ignored)) fs::remove_all(entry, ignored);
  return 0;
}
