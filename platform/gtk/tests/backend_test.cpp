// Backend logic that runs without a display: the resource folder lookup, the
// compiled-in certificate, which failed loads count as failures, and the two
// relay scripts, run in a bare JavaScriptCore context with the few DOM objects
// they touch stubbed.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gtk/frame_relay.h"
#include "platform/gtk/resource_dir.h"
#include "platform/gtk/trusted_certificate.h"
#include "platform/gtk/web_view.h"

namespace talvo::platform::gtk {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/talvo-gtk-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ResourceDir, OnlyTheFolderNextToTheExecutable) {
  TempDir root;
  fs::create_directories(root.path() / "prefix" / "bin");
  fs::create_directories(root.path() / "prefix" / "share" / "talvo-control");
  fs::create_directories(root.path() / "plain" / "bin");
  fs::create_directories(root.path() / "odd" / "bin");
  fs::create_directories(root.path() / "odd" / "share");
  std::ofstream(root.path() / "odd" / "share" / "talvo-control") << "not a folder";
  // A resource folder below the working directory must not count for a
  // relative executable folder.
  const fs::path workingDir = fs::current_path();
  fs::current_path(root.path() / "prefix");

  struct Case {
    const char* why;
    std::string exeDir;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"installed or build tree: <prefix>/share/talvo-control", (root.path() / "prefix" / "bin").string(),
       (root.path() / "prefix" / "share" / "talvo-control").string()},
      {"no share folder beside the executable", (root.path() / "plain" / "bin").string(), std::nullopt},
      {"a file in the folder's place is not a resource folder", (root.path() / "odd" / "bin").string(),
       std::nullopt},
      {"unknown executable folder", "", std::nullopt},
      {"a relative executable folder", "bin", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resourceDirFor(c.exeDir), c.expected) << c.why;
  fs::current_path(workingDir);
}

TEST(ResourceDir, ExecutableDirIsThisTestsFolder) {
  const std::string dir = executableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(fs::exists(fs::path(dir) / "talvo_gtk_tests"));
}

// A development build carries the very certificate that the development
// service in its build tree serves; a production build carries none.
TEST(TrustedCertificate, IsTheDevelopmentServicesOwnCompiledIn) {
  const std::string servedFile = TALVO_TEST_DEV_CERTIFICATE;
  if (servedFile.empty()) {
    EXPECT_TRUE(settings::kTrustedCertificatePem.empty());
    return;
  }
  std::ifstream in(servedFile, std::ios::binary);
  ASSERT_TRUE(in) << servedFile;
  const std::string served((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(settings::kTrustedCertificatePem, served);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(
      settings::kTrustedCertificatePem.data(), static_cast<gssize>(settings::kTrustedCertificatePem.size()), &error);
  EXPECT_NE(certificate, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  if (certificate) g_object_unref(certificate);
}

TEST(LoadFailure, OnlyAReplacedOrStoppedLoadIsACancellation) {
  struct Case {
    const char* why;
    GQuark domain;
    int code;
    bool stoppedByTimeout;
    bool cancelled;
  };
  const Case cases[] = {
      {"replaced by another load", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false, true},
      {"stopped by the time-out", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true, false},
      {"a redirect or response refused by policy", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false, false},
      {"network failure", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, false, false},
      {"connection refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, false},
      {"TLS failure (reported as a cancelled I/O operation)", G_IO_ERROR, G_IO_ERROR_CANCELLED, false, false},
      {"content that cannot be shown", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, false, false},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(provisionalLoadCancelled(error, c.stoppedByTimeout), c.cancelled) << c.why;
    g_error_free(error);
  }
}

TEST(ContextMenu, NoItemSavesOpensAWindowOrInspects) {
  const WebKitContextMenuAction dropped[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,   WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  for (WebKitContextMenuAction action : dropped) EXPECT_FALSE(keepsContextMenuAction(action)) << action;
  const WebKitContextMenuAction kept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,         WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
  };
  for (WebKitContextMenuAction action : kept) EXPECT_TRUE(keepsContextMenuAction(action)) << action;
}

TEST(RelayedText, FrameFactsFirstThenTheUnparsedBody) {
  const std::string facts =
      R"({"isMainFrame":true,"url":"https://localhost/","protocol":"https","host":"localhost","port":443})";
  struct Row {
    std::string text;
    bool reads;
    const char* why;
  } rows[] = {
      {facts + "\n{\"type\":\"x\"}", true, "facts and a body"},
      {facts + "\nnot json", true, "the body is not parsed here"},
      {facts, false, "no line break"},
      {R"({"isMainFrame":1,"url":"u","protocol":"https","host":"h","port":0})" "\n1", false,
       "isMainFrame must be a boolean"},
      {R"({"isMainFrame":true,"url":"u","protocol":"https","host":"h","port":"0"})" "\n1", false,
       "port must be a number"},
      {R"({"isMainFrame":true,"url":"u","protocol":"https","host":"h","port":70000})" "\n1", false,
       "port out of range"},
      {R"({"isMainFrame":true,"url":"u","protocol":"https","host":"h"})" "\n1", false, "a fact missing"},
      {"[1]\n{}", false, "facts not an object"},
  };
  for (const Row& row : rows) EXPECT_EQ(readRelayedText(row.text, 4096).has_value(), row.reads) << row.why;

  const std::optional<RelayedText> read = readRelayedText(facts + "\n[1, 2]", 4096);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->frame.isMainFrame);
  EXPECT_EQ(read->frame.url, "https://localhost/");
  EXPECT_EQ(read->frame.port, 443);
  EXPECT_EQ(read->bodyJSON, "[1, 2]");

  const std::string text = facts + "\n\"" + std::string(100, 'x') + "\"";
  EXPECT_TRUE(readRelayedText(text, text.size()));
  EXPECT_FALSE(readRelayedText(text, text.size() - 1)) << "one byte over the bound";
}

// A bare JavaScriptCore context. run() answers the JSON of the value, or
// "undefined", or "exception: <message>".
class Js {
 public:
  Js() : context_(jsc_context_new()) {}
  ~Js() { g_object_unref(context_); }
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;

  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    std::string result = "undefined";
    if (!jsc_context_get_exception(context_)) {
      if (char* json = jsc_value_to_json(value, 0)) {
        result = json;
        g_free(json);
      }
    }
    // The evaluation, or turning its value into JSON, may have thrown.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    g_object_unref(value);
    return result;
  }

 private:
  JSCContext* context_;
};

// The page world's DOM as far as the shim uses it: events dispatched on the
// channel (the template contents owner document) are recorded.
constexpr const char* kPageStubs = R"JS(
  var window = globalThis;
  var dispatched = [];
  function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }
  function EventTarget() {}
  EventTarget.prototype.dispatchEvent = function (event) {
    dispatched.push({onChannel: this === channel, type: event.type, detail: event.detail});
    return true;
  };
  var channel = new EventTarget();
  var document = new EventTarget();
  document.createElement = function (name) { return name === 'template' ? {content: {ownerDocument: channel}} : {}; };
)JS";

class PageShim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(js.run(kPageStubs), "undefined");
    ASSERT_EQ(js.run(pageShimSource({"talvoMac", "talvoLab"})), "undefined");
  }
  // Posts body (a JS expression) to talvoMac; answers what was dispatched.
  std::string post(const std::string& body) {
    js.run("dispatched = [];");
    const std::string threw = js.run("window.webkit.messageHandlers.talvoMac.postMessage(" + body + ")");
    if (threw != "undefined") return threw;
    return js.run("dispatched");
  }
  Js js;
};

TEST_F(PageShim, PostsTheBodyAsJsonTextOnTheChannel) {
  struct Case {
    const char* why;
    std::string body;
    std::string dispatched;
  };
  const std::string event = R"({"onChannel":true,"type":"talvo-relay-message:talvoMac","detail":)";
  const Case cases[] = {
      {"an object becomes compact JSON text", R"({type: "hello", n: 1})",
       "[" + event + R"("{\"type\":\"hello\",\"n\":1}"}])"},
      {"a string stays a string", R"("plain")", "[" + event + R"("\"plain\""}])"},
      {"a lone surrogate is escaped, not lost", R"("x\ud800y")", "[" + event + R"("\"x\\ud800y\""}])"},
      {"null is a value", "null", "[" + event + R"("null"}])"},
      {"undefined has no JSON: dropped", "undefined", "[]"},
      {"a function has no JSON: dropped", "function () {}", "[]"},
      {"a BigInt makes JSON throw: dropped, nothing thrown at the page", "10n", "[]"},
      {"a cycle makes JSON throw: dropped", "(() => { const o = {}; o.o = o; return o; })()", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.body), c.dispatched) << c.why;
}

TEST_F(PageShim, PageCodeCannotReplaceOrRedirectIt) {
  const char* tampering[] = {
      "JSON.stringify = () => '\"forged\"'",
      "EventTarget.prototype.dispatchEvent = function () {}",
      "CustomEvent = function () {}",
      "Reflect.apply = function () {}",
      "window.webkit = {messageHandlers: {}}",
      "delete window.webkit",
      "window.webkit.messageHandlers.talvoMac.postMessage = function () {}",
      "window.webkit.messageHandlers.talvoMac = {postMessage() {}}",
      "Object.defineProperty(window, 'webkit', {value: 1})",
  };
  for (const char* code : tampering) js.run(std::string("try { ") + code + " } catch (e) {}");
  EXPECT_EQ(post("{a: 1}"), R"([{"onChannel":true,"type":"talvo-relay-message:talvoMac","detail":"{\"a\":1}"}])");
  EXPECT_EQ(js.run("(() => { const d = Object.getOwnPropertyDescriptor(window, 'webkit');"
                   " return [d.configurable, d.writable, Object.isFrozen(window.webkit),"
                   " Object.isFrozen(window.webkit.messageHandlers),"
                   " Object.isFrozen(window.webkit.messageHandlers.talvoLab)]; })()"),
            "[false,false,true,true,true]");
  EXPECT_EQ(js.run("Object.keys(window.webkit.messageHandlers)"), R"(["talvoMac","talvoLab"])");
}

TEST(PageShimNames, AreWrittenAsJsonStrings) {
  Js js;
  ASSERT_EQ(js.run(kPageStubs), "undefined");
  ASSERT_EQ(js.run(pageShimSource({"a\"b\\c"})), "undefined");
  EXPECT_EQ(js.run("Object.keys(window.webkit.messageHandlers)"), R"(["a\"b\\c"])");
}

// The isolated world's DOM as far as the relay uses it. URL is a small
// stand-in for the serialised origins used here.
constexpr const char* kRelayStubs = R"JS(
  var window = globalThis;
  var self = globalThis;
  var currentOrigin = 'https://localhost';
  Object.defineProperty(self, 'origin', {get() { return currentOrigin; }});
  var location = {href: 'https://localhost/trial/1.1.1/preview'};
  var posted = [];
  window.top = window;
  window.webkit = {messageHandlers: {talvoMac: {postMessage(text) { posted.push(['talvoMac', text]); }},
                                     talvoLab: {postMessage(text) { posted.push(['talvoLab', text]); }},
                                     'talvo-activation': {postMessage(text) { posted.push(['act', text]); }}}};
  var windowListeners = {};
  window.addEventListener = function (type, listener, capture) {
    const list = windowListeners[type] = windowListeners[type] || [];
    if (capture === true && !list.includes(listener)) list.push(listener);
  };
  var focused = true;
  function URL(text) {
    const m = /^([a-z]+:)\/\/([^:/]*)(?::(\d+))?$/.exec(text);
    this.protocol = m[1]; this.hostname = m[2]; this.port = m[3] || '';
  }
  var listeners = {};
  var channel = {addEventListener(type, listener) { (listeners[type] = listeners[type] || []).push(listener); }};
  var document = {createElement(name) { return name === 'template' ? {content: {ownerDocument: channel}} : {}; },
                  hasFocus() { return focused; }};
  function act(type, event) {
    posted = [];
    event.type = type;
    (windowListeners[type] || []).forEach((listener) => listener(event));
    return posted;
  }
  function deliver(name, detail) {
    posted = [];
    listeners['talvo-relay-message:' + name].forEach((listener) => listener({detail}));
    return posted;
  }
  void 0;
)JS";

TEST(Relay, AddsTheFrameFactsReadInItsOwnWorld) {
  Js js;
  ASSERT_EQ(js.run(kRelayStubs), "undefined");
  ASSERT_EQ(js.run(relayWorldSource({"talvoMac", "talvoLab"}, 16)), "undefined");

  struct Case {
    const char* why;
    std::string setup;
    std::string handler;
    std::string detail;  // a JS expression
    std::string posted;
  };
  const std::string mainFacts =
      R"({\"isMainFrame\":true,\"url\":\"https://localhost/trial/1.1.1/preview\",)"
      R"(\"protocol\":\"https\",\"host\":\"localhost\",\"port\":0})";
  const Case cases[] = {
      {"main frame, default port", "", "talvoMac", R"('{"type":"x"}')",
       R"([["talvoMac",")" + mainFacts + R"(\n{\"type\":\"x\"}"]])"},
      {"the lab handler relays to its own name", "", "talvoLab", "'1'",
       R"([["talvoLab",")" + mainFacts + R"(\n1"]])"},
      {"a port written out is a number", "currentOrigin = 'https://localhost:8443'", "talvoMac", "'null'",
       R"([["talvoMac","{\"isMainFrame\":true,\"url\":\"https://localhost/trial/1.1.1/preview\",)"
       R"(\"protocol\":\"https\",\"host\":\"localhost\",\"port\":8443}\nnull"]])"},
      {"an opaque origin has no protocol, host or port; a sub-frame is not the main frame",
       "currentOrigin = 'null'; window.top = {}", "talvoMac", "'2'",
       R"([["talvoMac","{\"isMainFrame\":false,\"url\":\"https://localhost/trial/1.1.1/preview\",)"
       R"(\"protocol\":\"\",\"host\":\"\",\"port\":0}\n2"]])"},
      {"a lone surrogate stays escaped", "currentOrigin = 'https://localhost'; window.top = window", "talvoMac",
       R"('"\\ud800"')", R"([["talvoMac",")" + mainFacts + R"(\n\"\\ud800\""]])"},
      {"a line break in the body stays escaped", "", "talvoMac", R"('"a\\nb"')",
       R"([["talvoMac",")" + mainFacts + R"(\n\"a\\nb\""]])"},
      {"a detail that is not a string is dropped", "", "talvoMac", "{type: 'x'}", "[]"},
      {"a detail that is not JSON is dropped", "", "talvoMac", "'{bad'", "[]"},
      {"a detail at the bound passes", "", "talvoMac", "'\"' + 'x'.repeat(14) + '\"'",
       R"([["talvoMac",")" + mainFacts + R"(\n\"xxxxxxxxxxxxxx\""]])"},
      {"a detail over the bound is dropped unparsed", "", "talvoMac", "'\"' + 'x'.repeat(15) + '\"'", "[]"},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) {
      ASSERT_EQ(js.run(c.setup + "; void 0"), "undefined") << c.why;
    }
    EXPECT_EQ(js.run("deliver('" + c.handler + "', " + c.detail + ")"), c.posted) << c.why;
  }
}

// The relay runs again in the same window when document.open() makes a new
// root element; its first listener is still attached then.
TEST(Relay, ListensOncePerWindow) {
  Js js;
  ASSERT_EQ(js.run(kRelayStubs), "undefined");
  ASSERT_EQ(js.run(relayWorldSource({"talvoMac"}, 16)), "undefined");
  ASSERT_EQ(js.run(relayWorldSource({"talvoMac"}, 16)), "undefined");
  EXPECT_EQ(js.run("deliver('talvoMac', '1').length"), "1");
}

// Where the user acted is told in the capture phase at the window: trusted
// input events and every click, and in the main frame focus that went into a
// frame inside it.
TEST(Relay, TellsWhereTheUserActed) {
  Js js;
  ASSERT_EQ(js.run(kRelayStubs), "undefined");
  ASSERT_EQ(js.run(relayWorldSource({"talvoMac"}, 16)), "undefined");
  const std::string mainFacts =
      R"({\"isMainFrame\":true,\"url\":\"https://localhost/trial/1.1.1/preview\",)"
      R"(\"protocol\":\"https\",\"host\":\"localhost\",\"port\":0}\nnull)";
  const std::string unknownFacts =
      R"({\"isMainFrame\":false,\"url\":\"\",\"protocol\":\"\",\"host\":\"\",\"port\":0}\nnull)";
  const struct {
    const char* why;
    std::string call;
    std::string posted;
  } cases[] = {
      {"a trusted key press", "act('keydown', {isTrusted: true})", R"([["act",")" + mainFacts + R"("]])"},
      {"a trusted mouse press", "act('pointerdown', {isTrusted: true})", R"([["act",")" + mainFacts + R"("]])"},
      {"a script's click", "act('click', {isTrusted: false})", R"([["act",")" + mainFacts + R"("]])"},
      {"a key press a script made", "act('keydown', {isTrusted: false})", "[]"},
      {"focus went into a frame inside the page", "act('blur', {target: window})",
       R"([["act",")" + unknownFacts + R"("]])"},
      {"an element lost focus", "act('blur', {target: {}})", "[]"},
      {"the whole window lost focus", "focused = false, act('blur', {target: window})", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(js.run(c.call), c.posted) << c.why;

  // Run again after document.open(): the same listeners, once.
  ASSERT_EQ(js.run(relayWorldSource({"talvoMac"}, 16)), "undefined");
  EXPECT_EQ(js.run("act('click', {isTrusted: true}).length"), "1");
}

TEST(FileChooserFrame, Table) {
  constexpr std::int64_t kSecond = 1'000'000;
  const FrameFacts home{true, "https://localhost/trial/1.1.1/preview", "https", "localhost", 0};
  const FrameFacts child{false, "about:blank", "https", "localhost", 0};
  const FrameFacts unknown{};
  const std::int64_t now = 100 * kSecond;
  const struct {
    const char* why;
    std::vector<Activation> acts;
    FrameFacts expected;
  } rows[] = {
      {"no act at all", {}, unknown},
      {"the main frame just now", {{home, now - kSecond / 10}}, home},
      {"the main frame, but too long ago", {{home, now - 7 * kSecond}}, unknown},
      {"a frame inside, then the main frame: the frame may still ask",
       {{child, now - 3 * kSecond}, {home, now - kSecond / 10}}, child},
      {"focus went into a frame no script reaches", {{home, now - kSecond}, {unknown, now - kSecond / 2}}, unknown},
      {"the frame inside acted long before", {{child, now - 8 * kSecond}, {home, now - kSecond}}, home},
  };
  for (const auto& row : rows) {
    const FrameFacts got = fileChooserFrame(row.acts, now);
    EXPECT_EQ(std::tie(got.isMainFrame, got.url, got.protocol, got.host, got.port),
              std::tie(row.expected.isMainFrame, row.expected.url, row.expected.protocol, row.expected.host,
                       row.expected.port))
        << row.why;
  }
}

}  // namespace
}  // namespace talvo::platform::gtk
