// Backend logic that runs without a display: the resource and web extension
// folder lookups, the compiled-in certificate, which failed loads count as
// failures, the reading of the page bridge's messages, its page-world script,
// run in a bare JavaScriptCore context, the readable folder's content rules and
// the data folder rule.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/page_bridge_protocol.h"
#include "platform/gtk/resource_dir.h"
#include "platform/gtk/trusted_certificate.h"
#include "platform/gtk/web_extension/page_world_script.h"
#include "platform/gtk/web_view.h"

namespace talvo::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Each test builds its folders under a new root of its own. The destructor removes the whole tree,
// also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // This must be a writable array, not a pointer to a literal: mkdtemp writes the chosen name
    // over the six X characters and returns the same pointer. path_ copies the text before the
    // array goes out of scope.
    char pattern[] = "/tmp/talvo-gtk-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Three prefixes cover the outcomes: "prefix" has the folder, "plain" has no share folder at all,
// and "odd" has a plain file under the folder's name.
TEST(ResourceDir, OnlyTheFolderNextToTheExecutable) {
  TempDir root;
  fs::create_directories(root.path() / "prefix" / "bin");
  fs::create_directories(root.path() / "prefix" / "share" / "talvo-control");
  fs::create_directories(root.path() / "plain" / "bin");
  fs::create_directories(root.path() / "odd" / "bin");
  fs::create_directories(root.path() / "odd" / "share");
  // The unnamed stream closes at the end of this statement, so the file is on disk before the
  // lookups run.
  std::ofstream(root.path() / "odd" / "share" / "talvo-control") << "not a folder";
  // A resource folder below the working directory must not count for a
  // relative executable folder.
  const fs::path workingDir = fs::current_path();
  // From here "bin" names a real folder with share/talvo-control beside it. The empty answer
  // expected for "bin" therefore shows that the path is refused for being relative, not because
  // nothing was found.
  fs::current_path(root.path() / "prefix");

  struct Case {
    const char* why;
    std::string exeDir;
    std::optional<std::string> expected;
  };
  // The comparison is of text, so the answer must come with its ".." already folded:
  // "<root>/prefix/bin/../share/talvo-control" names the same folder but would fail the first row.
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
  // The working directory belongs to the whole process. It is put back before root is destroyed,
  // or later tests would run in a removed folder. The loop uses EXPECT, so a mismatch does not
  // skip this line.
  fs::current_path(workingDir);
}

// "plain" has a share folder but no lib folder, so a lookup that took the resource folder as proof
// of an installed layout would fail here.
TEST(ResourceDir, TheWebExtensionFolderIsBesideTheExecutableToo) {
  TempDir root;
  fs::create_directories(root.path() / "prefix" / "bin");
  fs::create_directories(root.path() / "prefix" / "lib" / "talvo-control" / "web-extensions");
  fs::create_directories(root.path() / "plain" / "bin");
  fs::create_directories(root.path() / "plain" / "share" / "talvo-control");
  EXPECT_EQ(webExtensionDirFor((root.path() / "prefix" / "bin").string()),
            (root.path() / "prefix" / "lib" / "talvo-control" / "web-extensions").string());
  EXPECT_EQ(webExtensionDirFor((root.path() / "plain" / "bin").string()), std::nullopt)
      << "resources alone are not the extension";
  EXPECT_EQ(webExtensionDirFor("bin"), std::nullopt) << "a relative executable folder";
}

// The folder is recognised by the test binary's own file name, so renaming that binary means
// changing the name here too.
TEST(ResourceDir, ExecutableDirIsThisTestsFolder) {
  const std::string dir = executableDir();
  // This has to stop the test: with an empty dir the path below would be just "talvo_gtk_tests",
  // looked up in the working directory, where it may well exist.
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(fs::exists(fs::path(dir) / "talvo_gtk_tests"));
}

// $XDG_DATA_HOME counts only as an absolute path, as the XDG rule says.
TEST(DataFolder, XdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdgDataHome;
    std::string expected;
  };
  // A null pointer stands for the unset variable. Unset, empty and relative values all fall back
  // to the home folder given as second argument, with "/.local/share" added.
  const Case cases[] = {
      {"/srv/data", "/srv/data"},
      {"relative/data", "/home/ana/.local/share"},
      {"", "/home/ana/.local/share"},
      {nullptr, "/home/ana/.local/share"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dataFolderFor(c.xdgDataHome, "/home/ana"), c.expected) << (c.xdgDataHome ? c.xdgDataHome : "unset");
  }
}

// A development build carries the very certificate that the development
// service in its build tree serves; a production build carries none.
TEST(TrustedCertificate, IsTheDevelopmentServicesOwnCompiledIn) {
  // The build defines this macro as the path of the certificate file. An empty path marks a build
  // without one, and then the compiled-in text must be empty as well.
  const std::string servedFile = TALVO_TEST_DEV_CERTIFICATE;
  if (servedFile.empty()) {
    EXPECT_TRUE(settings::kTrustedCertificatePem.empty());
    return;
  }
  // Opened as binary and read whole, so the comparison below covers each byte, line ends included.
  std::ifstream in(servedFile, std::ios::binary);
  ASSERT_TRUE(in) << servedFile;
  const std::string served((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(settings::kTrustedCertificatePem, served);
  GError* error = nullptr;
  // Equal texts alone would not show that the file holds a usable certificate, so GLib has to
  // parse it too. The length is passed explicitly, so parsing does not depend on a terminating
  // NUL.
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(
      settings::kTrustedCertificatePem.data(), static_cast<gssize>(settings::kTrustedCertificatePem.size()), &error);
  // On failure the result is null and error is set; on success error stays null, which
  // g_clear_error accepts. As EXPECT goes on after a failure, the release below needs its own null
  // check.
  EXPECT_NE(certificate, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  if (certificate) g_object_unref(certificate);
}

// A load counts as cancelled on three conditions together: WebKit's network error domain, its
// CANCELLED code, and no time-out behind it. The TLS row has a code of the same name in GIO's
// domain, so comparing codes without the domain would be wrong.
TEST(LoadFailure, OnlyAReplacedOrStoppedLoadIsACancellation) {
  struct Case {
    const char* why;
    GQuark domain;
    int code;
    // WebKit's error is the same in the first two rows, so this flag alone turns the answer from
    // true to false.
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
    // The message is the same in each row, so the verdict can rest on domain, code and flag but
    // not on text. The error is owned here and freed on each turn.
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(provisionalLoadCancelled(error, c.stoppedByTimeout), c.cancelled) << c.why;
    g_error_free(error);
  }
}

// Both directions are checked: a filter that dropped everything would pass the first loop and fail
// the second. A failure prints the action's number.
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

// The tuple "(sbsssq@ay)" holds, in order, the handler name, whether the sender is the main frame,
// its URL, protocol, host and port (16 bits, unsigned), and the body as bytes. A message of
// another type is refused whole, even when a single field differs.
TEST(PageMessage, ReadsTheExtensionsShapeAndBoundsTheBody) {
  struct Row {
    const char* why;
    GVariant* parameters;  // floating
    std::size_t maxBodyBytes;
    bool reads;
  };
  const char body[] = R"({"type":"x"})";
  // Copies the first size bytes of body into a new byte array; the last argument is the size of
  // one element. The result is floating, and the "@ay" in the format takes it over, so it needs no
  // release of its own.
  auto bytes = [&](std::size_t size) { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body, size, 1); };
  // The terminating NUL is left out, so n is 12 for {"type":"x"}. A bound of 12 lets this body
  // through and the row with a bound of 11 refuses it: the bound itself is still allowed.
  const std::size_t n = sizeof body - 1;
  Row rows[] = {
      {"facts and a body", g_variant_new("(sbsssq@ay)", "talvoMac", TRUE, "u", "https", "h", 0, bytes(n)), n, true},
      {"an empty body is read (and refused later, as any text that is not JSON)",
       g_variant_new("(sbsssq@ay)", "talvoMac", TRUE, "u", "https", "h", 0, bytes(0)), n, true},
      {"one byte over the bound", g_variant_new("(sbsssq@ay)", "talvoMac", TRUE, "u", "https", "h", 0, bytes(n)),
       n - 1, false},
      {"the port as a wider number", g_variant_new("(sbsssu@ay)", "talvoMac", TRUE, "u", "https", "h", 0, bytes(n)),
       n, false},
      {"the body as a string", g_variant_new("(sbsssqs)", "talvoMac", TRUE, "u", "https", "h", 0, body), n, false},
      {"a fact missing", g_variant_new("(sbssq@ay)", "talvoMac", TRUE, "u", "https", 0, bytes(n)), n, false},
  };
  for (Row& row : rows) {
    // Sinking turns the floating reference into one the loop owns, so the unref below frees the
    // value. The pointers in rows must not be used after this loop.
    g_variant_ref_sink(row.parameters);
    EXPECT_EQ(readPageMessage(row.parameters, row.maxBodyBytes).has_value(), row.reads) << row.why;
    g_variant_unref(row.parameters);
  }
  EXPECT_FALSE(readPageMessage(nullptr, n)) << "no parameters";

  // The values differ from those in the table (a frame that is not the main one, empty protocol
  // and host, a port other than 0), so a reader that ignored a field and filled in a default would
  // be noticed.
  GVariant* parameters = g_variant_ref_sink(
      g_variant_new("(sbsssq@ay)", "talvoLab", FALSE, "about:blank", "", "", 8443, bytes(n)));
  const std::optional<PageMessage> read = readPageMessage(parameters, n);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->handler, "talvoLab");
  EXPECT_FALSE(read->frame.isMainFrame);
  EXPECT_EQ(read->frame.url, "about:blank");
  EXPECT_EQ(read->frame.protocol, "");
  EXPECT_EQ(read->frame.port, 8443);
  EXPECT_EQ(read->bodyJSON, body);
  g_variant_unref(parameters);

  // As received, the facts are not trusted to be well formed: a text with a
  // NUL inside reads as empty, never as the part before the NUL.
  GVariant* sent = g_variant_ref_sink(
      g_variant_new("(sbsssq@ay)", "talvoMac", TRUE, "https://h/x", "https", "h", 0, bytes(n)));
  // A std::string copy of the serialised bytes can be edited in place. g_variant_new could not
  // make this message, because it takes each C string only up to its first NUL.
  std::string data(static_cast<const char*>(g_variant_get_data(sent)), g_variant_get_size(sent));
  g_variant_unref(sent);
  const std::size_t url = data.find("https://h/x");
  ASSERT_NE(url, std::string::npos);
  data[url + 9] = '\0';
  // FALSE tells GLib that the bytes may be malformed, so it checks them as it reads. No destroy
  // function is given: the variant borrows the buffer, and data must outlive it.
  GVariant* received = g_variant_ref_sink(
      g_variant_new_from_data(G_VARIANT_TYPE(bridge::kMessageType), data.data(), data.size(), FALSE, nullptr, nullptr));
  const std::optional<PageMessage> forged = readPageMessage(received, n);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->handler, "talvoMac");
  // The damage stays within its own field: the URL reads as empty while handler, host and body are
  // still read.
  EXPECT_EQ(forged->frame.url, "");
  EXPECT_EQ(forged->frame.host, "h");
  EXPECT_EQ(forged->bodyJSON, body);
  g_variant_unref(received);
}

// One bad entry costs that entry and no other; the rest keep their order. The handler names show
// which ones came through: where an entry is meant to drop, it is the one called "b".
TEST(PageMessage, ReadsEachEntryOfABatchOnItsOwn) {
  const char body[] = R"({"type":"x"})";
  const std::size_t n = sizeof body - 1;
  // Returns a floating post. A size of n + 1 is still within body, as it takes in the terminating
  // NUL: 13 bytes against a bound of 12.
  auto post = [&](const char* handler, gboolean isMainFrame, const char* url, std::size_t size) {
    return g_variant_new("(sbsssq@ay)", handler, isMainFrame, url, "https", "h", 0,
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body, size, 1));
  };
  auto good = [&](const char* handler) { return post(handler, TRUE, "https://h/", n); };
  struct Row {
    const char* why;
    std::vector<GVariant*> entries;     // floating posts
    std::vector<std::string> handlers;  // of the entries read, in order
  };
  Row rows[] = {
      {"an empty batch", {}, {}},
      {"a post from a frame inside the page keeps its own facts",
       {good("a"), post("b", FALSE, "about:blank", n), good("c")},
       {"a", "b", "c"}},
      {"an oversized body drops its entry alone",
       {good("a"), post("b", TRUE, "https://h/", n + 1), good("c")},
       {"a", "c"}},
      {"an entry of another shape drops alone",
       {good("a"), g_variant_new("(sbsssus)", "b", TRUE, "u", "https", "h", 0, body), good("c")},
       {"a", "c"}},
      {"an entry that is no post at all drops alone", {g_variant_new_string("b"), good("a")}, {"a"}},
  };
  // Packs the entries into an array of variants. Adding an entry with "v" takes over its floating
  // reference, so the batch owns the entries afterwards, and the caller releases only the batch.
  // The builder is given the full type, which is what allows an empty list.
  auto batchOf = [](const std::vector<GVariant*>& entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (GVariant* entry : entries) g_variant_builder_add(&builder, "v", entry);
    return g_variant_ref_sink(g_variant_builder_end(&builder));
  };
  auto handlersOf = [](const std::vector<PageMessage>& read) {
    std::vector<std::string> handlers;
    for (const PageMessage& message : read) handlers.emplace_back(message.handler);
    return handlers;
  };
  for (Row& row : rows) {
    // received is built over this batch's own serialised bytes without copying them. The extra
    // reference passed as user data keeps batch alive until received lets go of the bytes, and
    // g_variant_unref then drops that reference.
    GVariant* batch = batchOf(row.entries);
    // As received: one serialised buffer.
    GVariant* received = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE("av"), g_variant_get_data(batch), g_variant_get_size(batch), TRUE,
                                reinterpret_cast<GDestroyNotify>(g_variant_unref), g_variant_ref(batch)));
    const std::vector<PageMessage> read = readPageBatch(received, n);
    EXPECT_EQ(handlersOf(read), row.handlers) << row.why;
    for (const PageMessage& message : read) {
      EXPECT_EQ(message.bodyJSON, body) << row.why;
      EXPECT_EQ(message.frame.isMainFrame, message.handler != "b") << row.why;
      EXPECT_EQ(message.frame.url, message.handler == "b" ? "about:blank" : "https://h/") << row.why;
    }
    g_variant_unref(received);
    g_variant_unref(batch);
  }

  // Bounded: a batch may hold kMaxBatchEntries posts and no more.
  for (const std::size_t count : {bridge::kMaxBatchEntries, bridge::kMaxBatchEntries + 1}) {
    std::vector<GVariant*> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back(good("a"));
    GVariant* batch = batchOf(entries);
    // One entry too many empties the whole answer: the batch is refused, not cut down to the first
    // kMaxBatchEntries posts.
    EXPECT_EQ(readPageBatch(batch, n).size(), count == bridge::kMaxBatchEntries ? count : 0u) << count << " entries";
    g_variant_unref(batch);
  }
  GVariant* single = g_variant_ref_sink(good("a"));
  EXPECT_TRUE(readPageBatch(single, n).empty()) << "a lone post is no batch";
  g_variant_unref(single);
  EXPECT_TRUE(readPageBatch(nullptr, n).empty()) << "no parameters";
}

// A bare JavaScriptCore context. run() answers the JSON of the value, or
// "undefined", or "exception: <message>".
class Js {
 public:
  Js() : context_(jsc_context_new()) {}
  ~Js() { g_object_unref(context_); }
  // The destructor drops the single reference held in context_, so a copy would drop it a second
  // time.
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;

  // Globals set by one call are still there in the next, which the tests use to set up state and
  // read it back. A JavaScript string comes back with its JSON quotes, so the text 'undefined'
  // cannot be mistaken for the bare word that stands for no value.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    std::string result = "undefined";
    if (!jsc_context_get_exception(context_)) {
      // Undefined has no JSON form and gives null here, which leaves result at "undefined".
      if (char* json = jsc_value_to_json(value, 0)) {
        result = json;
        g_free(json);
      }
    }
    // The evaluation, or turning its value into JSON, may have thrown.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      // The context keeps its last exception until it is cleared. Left in place, it would be
      // reported again by the next run, however well that went.
      jsc_context_clear_exception(context_);
    }
    g_object_unref(value);
    return result;
  }

 private:
  JSCContext* context_;
};

// The page-world script as the extension runs it: called with the names, one
// post function per name (here one that records what it is given), the bound
// and the function that notes a showPicker call. A stand-in file input
// records the pickers it opens, in order with the notes.
class PageWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The inheritance follows the DOM: an input gets click from HTMLElement and dispatchEvent from
    // EventTarget. Event's type is a getter on the prototype that throws for an object that is no
    // Event, so a look-alike object can be told from a real one. showPicker appends its argument
    // to the note, which shows whether arguments are passed through.
    ASSERT_EQ(js.run("var window = globalThis; var posted = []; var events = [];"
                     "var posts = ['talvoMac', 'talvoLab'].map((name) => (text) => posted.push([name, text]));"
                     "function EventTarget() {}"
                     "EventTarget.prototype.dispatchEvent = function (event) {"
                     "  if (!(event instanceof Event)) throw new TypeError('not an event');"
                     "  events.push('dispatched ' + event.type); };"
                     "function Event(type) { this.kind = type; }"
                     "Object.defineProperty(Event.prototype, 'type', {configurable: true, get() {"
                     "  if (!(this instanceof Event)) throw new TypeError('not an event'); return this.kind; }});"
                     "function HTMLElement(name) { this.name = name; }"
                     "HTMLElement.prototype = Object.create(EventTarget.prototype);"
                     "HTMLElement.prototype.click = function () { events.push('clicked ' + this.name); };"
                     "function HTMLInputElement(name) { this.name = name; }"
                     "HTMLInputElement.prototype = Object.create(HTMLElement.prototype);"
                     "HTMLInputElement.prototype.showPicker = function (x) { events.push('opened ' + this.name + x); };"
                     "void 0"),
              "undefined");
    // kPageWorld is a function expression, so it is put in parentheses and called. 24 is the bound
    // on the length of a posted text.
    ASSERT_EQ(js.run(std::string("(") + scripts::kPageWorld +
                     ")(['talvoMac', 'talvoLab'], posts, 24, () => events.push('picked'))"),
              "undefined");
  }
  // Posts body (a JS expression) to talvoMac; answers what was posted.
  std::string post(const std::string& body) {
    // The post functions look up the global posted at the time of each call, so they fill this new
    // array and not the one they were created beside.
    js.run("posted = [];");
    // postMessage must neither throw nor return a value. Should it do either, that result is
    // answered instead of the posts and shows up in the failed comparison.
    const std::string threw = js.run("window.webkit.messageHandlers.talvoMac.postMessage(" + body + ")");
    if (threw != "undefined") return threw;
    return js.run("posted");
  }
  // GoogleTest makes a new fixture for each test, so what one test does to the prototypes does not
  // reach the next.
  Js js;
};

TEST_F(PageWorld, PostsTheBodyAsJsonText) {
  struct Case {
    const char* why;
    std::string body;
    std::string posted;
  };
  // The expected texts are JSON twice over: the script posts JSON text, and run() then writes the
  // posted array as JSON again, hence the escaped quotes. The bound counts the text with its
  // quotes: 22 letters make 24 and pass, 23 make 25 and are dropped.
  const Case cases[] = {
      {"an object becomes compact JSON text", R"({type: "hi", n: 1})", R"([["talvoMac","{\"type\":\"hi\",\"n\":1}"]])"},
      {"a string stays a string", R"("plain")", R"([["talvoMac","\"plain\""]])"},
      {"a lone surrogate is escaped, not lost", R"("x\ud800y")", R"([["talvoMac","\"x\\ud800y\""]])"},
      {"a line break stays escaped", R"("a\nb")", R"([["talvoMac","\"a\\nb\""]])"},
      {"null is a value", "null", R"([["talvoMac","null"]])"},
      {"a text at the bound passes", "'x'.repeat(22)", R"([["talvoMac","\")" + std::string(22, 'x') + R"(\""]])"},
      {"a text over the bound is dropped", "'x'.repeat(23)", "[]"},
      {"undefined has no JSON: dropped", "undefined", "[]"},
      {"a function has no JSON: dropped", "function () {}", "[]"},
      {"a BigInt makes JSON throw: dropped, nothing thrown at the page", "10n", "[]"},
      {"a cycle makes JSON throw: dropped", "(() => { const o = {}; o.o = o; return o; })()", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.body), c.posted) << c.why;
}

// The script ran in SetUp, before any of this tampering. Posting still works only if it kept its
// own references to the built-ins it needs, and if its objects refuse changes.
TEST_F(PageWorld, PageCodeCannotReplaceOrRedirectIt) {
  const char* tampering[] = {
      "JSON.stringify = () => '\"forged\"'",
      "Reflect.apply = function () {}",
      "window.webkit = {messageHandlers: {}}",
      "delete window.webkit",
      "window.webkit.messageHandlers.talvoMac.postMessage = function () {}",
      "window.webkit.messageHandlers.talvoMac = {postMessage() {}}",
      "Object.defineProperty(window, 'webkit', {value: 1})",
      "HTMLInputElement.prototype.showPicker = function () {}",
      "delete HTMLInputElement.prototype.showPicker",
      "Object.defineProperty(HTMLInputElement.prototype, 'showPicker', {value() {}})",
  };
  // Depending on the attempt, a locked property ignores the change or throws, so each attempt
  // catches its own exception. The result of run is ignored here, as the checks below judge the
  // state that is left.
  for (const char* code : tampering) js.run(std::string("try { ") + code + " } catch (e) {}");
  EXPECT_EQ(post("{a: 1}"), R"([["talvoMac","{\"a\":1}"]])");
  // A property that is neither configurable nor writable can be neither deleted, redefined nor
  // assigned. Freezing covers one level at a time, so window.webkit, messageHandlers and a single
  // handler are each checked.
  EXPECT_EQ(js.run("(() => { const d = Object.getOwnPropertyDescriptor(window, 'webkit');"
                   " return [d.configurable, d.writable, Object.isFrozen(window.webkit),"
                   " Object.isFrozen(window.webkit.messageHandlers),"
                   " Object.isFrozen(window.webkit.messageHandlers.talvoLab)]; })()"),
            "[false,false,true,true,true]");
  EXPECT_EQ(js.run("Object.keys(window.webkit.messageHandlers)"), R"(["talvoMac","talvoLab"])");
  // posted was last emptied inside post(), so the earlier talvoMac entry is still in front. The
  // new entry shows that each handler posts under its own name.
  EXPECT_EQ(js.run("window.webkit.messageHandlers.talvoLab.postMessage(2), posted"),
            R"([["talvoMac","{\"a\":1}"],["talvoLab","2"]])");
  // showPicker still notes the act first, then opens the picker of its input.
  EXPECT_EQ(js.run("new HTMLInputElement('file').showPicker('!'), events"), R"(["picked","opened file!"])");
}

// Every way a script may open a file input's chooser notes an act in the frame
// first, though no event reaches a window: the input may be attached to no
// document.
TEST_F(PageWorld, NotesAnActBeforeAPickerCanOpen) {
  const struct {
    const char* why;
    std::string call;
    std::string events;
  } cases[] = {
      {"click() on an input", "new HTMLInputElement('file').click()", R"(["picked","clicked file"])"},
      {"a dispatched click", "new HTMLInputElement('file').dispatchEvent(new Event('click'))",
       R"(["picked","dispatched click"])"},
      {"a dispatched activation", "new HTMLInputElement('file').dispatchEvent(new Event('DOMActivate'))",
       R"(["picked","dispatched DOMActivate"])"},
      {"a dispatched Enter key press", "new HTMLInputElement('file').dispatchEvent(new Event('keypress'))",
       R"(["picked","dispatched keypress"])"},
      {"a dispatched key release (a space clicks on release)",
       "new HTMLInputElement('file').dispatchEvent(new Event('keyup'))", R"(["picked","dispatched keyup"])"},
      {"showPicker()", "new HTMLInputElement('file').showPicker('')", R"(["picked","opened file"])"},
      {"another event opens nothing: no act", "new HTMLInputElement('file').dispatchEvent(new Event('input'))",
       R"(["dispatched input"])"},
      {"a type named like an object's own property: no act",
       "new HTMLInputElement('file').dispatchEvent(new Event('constructor'))", R"(["dispatched constructor"])"},
      {"an object that only looks like a click is no event: no act, and it throws",
       "try { new EventTarget().dispatchEvent({type: 'click'}) } catch (e) { events.push(e.name) }",
       R"(["TypeError"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(js.run("events = []; " + c.call + "; events"), c.events) << c.why;

  // Besides replacing the methods, this makes the page's type getter lie and puts "input" on
  // Object.prototype. A plain object used as a table of event types would then seem to contain
  // "input".
  const char* tampering[] = {
      "HTMLElement.prototype.click = function () {}",
      "delete EventTarget.prototype.dispatchEvent",
      "Object.defineProperty(Event.prototype, 'type', {get() { return 'input'; }})",
      "Object.prototype.input = true",
  };
  for (const char* code : tampering) js.run(std::string("try { ") + code + " } catch (e) {}");
  EXPECT_EQ(js.run("events = []; new HTMLInputElement('a').click(); events"), R"(["picked","clicked a"])");
  // The stand-in's own dispatch reads the page's getter, which now says "input".
  EXPECT_EQ(js.run("events = []; new HTMLInputElement('a').dispatchEvent(new Event('click')); events"),
            R"(["picked","dispatched input"])");
  // A real input event must still count as no act, although a lookup through Object.prototype
  // would now find its name.
  EXPECT_EQ(js.run("events = []; new HTMLInputElement('a').dispatchEvent(new Event('input')); events"),
            R"(["dispatched input"])");
}

// The extension's world as far as the user-act listeners use it.
constexpr const char* kUserActStubs = R"JS(
  var window = globalThis;
  window.top = window;
  var told = [];
  function tell(intoFrame) { told.push(intoFrame); }
  var windowListeners = {};
  window.addEventListener = function (type, listener, capture) {
    const list = windowListeners[type] = windowListeners[type] || [];
    if (capture === true && !list.includes(listener)) list.push(listener);
  };
  var focused = true;
  var document = {hasFocus() { return focused; }};
  function act(type, event) {
    told = [];
    event.type = type;
    (windowListeners[type] || []).forEach((listener) => listener(event));
    return told;
  }
  void 0;
)JS";

// Where the user acted is told in the capture phase at the window: trusted
// input events and every click, and in the main frame focus that went into a
// frame inside it.
TEST(UserActs, TellWhereTheUserActed) {
  Js js;
  ASSERT_EQ(js.run(kUserActStubs), "undefined");
  // The stubs had to come first, because the script registers its listeners through
  // window.addEventListener. It reports through tell, which appends to told.
  const std::string listen = std::string("(") + scripts::kUserActs + ")(tell)";
  ASSERT_EQ(js.run(listen), "undefined");
  // In told, false means an act in this very frame and true means that focus went into a frame
  // inside it; an empty list means nothing was told.
  const struct {
    const char* why;
    std::string call;
    std::string told;
  } cases[] = {
      {"a trusted key press", "act('keydown', {isTrusted: true})", "[false]"},
      {"a trusted mouse press", "act('pointerdown', {isTrusted: true})", "[false]"},
      {"a script's click", "act('click', {isTrusted: false})", "[false]"},
      {"a key press a script made", "act('keydown', {isTrusted: false})", "[]"},
      {"focus went into a frame inside the page", "act('blur', {target: window})", "[true]"},
      {"an element lost focus", "act('blur', {target: {}})", "[]"},
      {"the whole window lost focus", "focused = false, act('blur', {target: window})", "[]"},
      {"a frame inside: focus leaving it is no act", "focused = true, window.top = {}, act('blur', {target: window})",
       "[]"},
  };
  // The rows share one context and depend on their order: focused stays false until the last row
  // sets it back, and that row leaves window.top changed for the check after the loop.
  for (const auto& c : cases) EXPECT_EQ(js.run(c.call), c.told) << c.why;

  // Run again after document.open(): the same listeners, once.
  ASSERT_EQ(js.run(listen), "undefined");
  // Like the DOM, the stub ignores a listener it already holds. The count stays at 1 only if the
  // second run adds no new function objects; fresh ones would tell the same click twice.
  EXPECT_EQ(js.run("act('click', {isTrusted: true}).length"), "1");
}

// The acts are noted in order, then the request comes at now.
TEST(FileChooserFrame, Table) {
  // Times are in microseconds. With now at 100 seconds, each subtraction below stays positive.
  constexpr std::int64_t kSecond = 1'000'000;
  const FrameFacts home{true, "https://localhost/trial/1.1.1/preview", "https", "localhost", 0};
  const FrameFacts child{false, "about:blank", "https", "localhost", 0};
  const FrameFacts other{false, "https://elsewhere.example/", "https", "elsewhere.example", 0};
  // A FrameFacts with its default values is the answer when no frame can be named.
  const FrameFacts unknown{};
  const std::int64_t now = 100 * kSecond;
  // The inner frame acts once, 4 seconds ago, and then the main frame acts a thousand times, one
  // microsecond apart. Were all acts kept in one short list, the main frame's would push out the
  // act that has to decide.
  std::vector<Activation> flood;
  flood.push_back({child, now - 4 * kSecond});
  for (int i = 0; i < 1000; ++i) flood.push_back({home, now - 3 * kSecond + i});
  // Acts up to 4 seconds old count here and those of 7 and 8 seconds do not. Among acts that
  // count, a frame inside the page wins over the main frame even when the main frame acted later;
  // between two inner frames, the later act wins.
  const struct {
    const char* why;
    std::vector<Activation> acts;
    FrameFacts expected;
  } rows[] = {
      {"no act at all", {}, unknown},
      {"the main frame just now", {{home, now - kSecond / 10}}, home},
      {"the main frame, but too long ago", {{home, now - 7 * kSecond}}, unknown},
      {"a frame inside, then the main frame: the frame may still ask",
       {{child, now - 3 * kSecond}, {home, now - kSecond / 10}},
       child},
      {"focus went into a frame no script reaches", {{home, now - kSecond}, {unknown, now - kSecond / 2}}, unknown},
      {"the frame inside acted long before", {{child, now - 8 * kSecond}, {home, now - kSecond}}, home},
      {"two frames inside: the later one", {{other, now - 2 * kSecond}, {child, now - kSecond}}, child},
      {"a frame's act stays the answer through a thousand of the main frame's", flood, child},
      {"the main frame's latest act, not an earlier one",
       {{home, now - 2 * kSecond}, {FrameFacts{true, "https://localhost/otra", "https", "localhost", 0}, now - 1}},
       FrameFacts{true, "https://localhost/otra", "https", "localhost", 0}},
  };
  // Each row starts with a new UserActs, so no act carries over, and notes its acts from oldest to
  // newest.
  for (const auto& row : rows) {
    UserActs acts;
    for (const Activation& act : row.acts) acts.note(act.frame, act.microseconds);
    const FrameFacts got = acts.chooserFrame(now);
    // Comparing the fields as tuples needs no equality operator on FrameFacts. std::tie takes
    // references, which is why the answer is first kept in got.
    EXPECT_EQ(std::tie(got.isMainFrame, got.url, got.protocol, got.host, got.port),
              std::tie(row.expected.isMainFrame, row.expected.url, row.expected.protocol, row.expected.host,
                       row.expected.port))
        << row.why;
  }
}

}  // namespace
}  // namespace talvo::platform::gtk
