// The page bridge's web-process half, loaded by WebKit into every web process
// of a web context that the UI process pointed at this folder.
//
// When a frame gets a new window object in the page world, the extension
// defines window.webkit.messageHandlers there (page_world.js) with one native
// post function per handler name. A post reads the facts about its frame from
// WebKit, where page code cannot reach or replace them: whether it is the main
// frame, the document's URL, and the document's origin (read in an isolated
// script world of its own). The handler name, the facts and the body's JSON
// text are one entry of the page's batch: the posts of one turn of the main
// loop go to the view in the UI process as one user message, in posting
// order, once the turn is over (or sooner, when the batch is full).
//
// It also notes where the user acts (user_acts.js in the same isolated
// world, and the page world's click, dispatchEvent and showPicker, which can
// open a file chooser without any event reaching a window) and sends each
// act, with the frame's facts read the same way, as a user message of its
// own: the UI process puts a file chooser request down to a frame with them.
//
// A post or act function belongs to one document: a frame that has moved on
// to another document, or is gone, makes its old functions drop what they are
// given.
//
// For the UI process it evaluates a script whose value is text in the page
// world of a page's main frame and answers with the text's UTF-8 bytes: the
// conversion happens here, in the page's process, and the bytes travel as
// they are, where an evaluation through the view would rebuild the string in
// the UI process and convert it there, on its main thread.
//
// Threads: the web process's main thread only (WebKit calls everything here
// there, and the batches are sent from its main context). The settings are
// written once at initialisation.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "platform/gtk/page_bridge_protocol.h"
#include "platform/gtk/web_extension/page_world_script.h"

namespace {

namespace bridge = talvo::platform::gtk::bridge;

struct Settings {
  std::vector<std::string> names;
  guint64 maxLength = 0;
  WebKitScriptWorld* factsWorld = nullptr;  // one reference, for the whole process
};
Settings* settings = nullptr;

// Which document a frame holds: a number that moves on with each new window
// object of the page world, kept on the frame.
constexpr const char* kDocumentKey = "talvo-bridge-document";
guint64 lastDocument = 0;

guint64 documentOf(WebKitFrame* frame) {
  auto* number = static_cast<guint64*>(g_object_get_data(G_OBJECT(frame), kDocumentKey));
  return number ? *number : 0;
}

// One document of one frame, held weakly by the native functions made for
// it. live() gives the page and the frame while both exist and the frame
// still holds that document; a call from a document its frame has left, or
// of a frame or page that is gone, is not the frame's any more.
class DocumentRef {
 public:
  DocumentRef(guint64 document, WebKitWebPage* page, WebKitFrame* frame) : document_(document) {
    g_weak_ref_init(&page_, page);
    g_weak_ref_init(&frame_, frame);
  }
  ~DocumentRef() {
    g_weak_ref_clear(&page_);
    g_weak_ref_clear(&frame_);
  }
  DocumentRef(const DocumentRef&) = delete;
  DocumentRef& operator=(const DocumentRef&) = delete;

  struct Live {
    WebKitWebPage* page = nullptr;
    WebKitFrame* frame = nullptr;
    ~Live() {
      if (page) g_object_unref(page);
      if (frame) g_object_unref(frame);
    }
    explicit operator bool() const { return page && frame; }
  };
  // Strong references, released with the result.
  void live(Live& result) const {
    result.frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
    result.page = static_cast<WebKitWebPage*>(g_weak_ref_get(&page_));
    if (result.frame && documentOf(result.frame) != document_) {
      g_object_unref(result.frame);
      result.frame = nullptr;
    }
  }

 private:
  guint64 document_;
  mutable GWeakRef page_;
  mutable GWeakRef frame_;
};

template <typename T>
void deleteAs(gpointer data) {
  delete static_cast<T*>(data);
}

// The native side of one handler's postMessage in one document.
struct Poster {
  std::string handler;
  DocumentRef document;
};

// The origin of the frame's document as [protocol, host, port]: protocol
// without ":", empty strings and 0 for an opaque origin, 0 for the scheme's
// default port.
constexpr const char kOriginScript[] = R"JS((function () {
  const origin = self.origin;
  if (origin === 'null') return ['', '', 0];
  const parsed = new URL(origin);
  return [parsed.protocol.slice(0, -1), parsed.hostname, parsed.port === '' ? 0 : Number(parsed.port)];
})())JS";

struct Origin {
  std::string protocol;
  std::string host;
  guint16 port = 0;
};

std::string stringAt(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string text;
  if (jsc_value_is_string(item)) {
    gchar* chars = jsc_value_to_string(item);
    text = chars;
    g_free(chars);
  }
  g_object_unref(item);
  return text;
}

bool readOrigin(WebKitFrame* frame, Origin& origin) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, settings->factsWorld);
  JSCValue* facts = jsc_context_evaluate(context, kOriginScript, -1);
  bool read = false;
  if (!jsc_context_get_exception(context) && jsc_value_is_array(facts)) {
    origin.protocol = stringAt(facts, 0);
    origin.host = stringAt(facts, 1);
    JSCValue* port = jsc_value_object_get_property_at_index(facts, 2);
    const double number = jsc_value_is_number(port) ? jsc_value_to_double(port) : -1;
    g_object_unref(port);
    if (number >= 0 && number <= 65535) {
      origin.port = static_cast<guint16>(number);
      read = true;
    }
  }
  jsc_context_clear_exception(context);
  g_object_unref(facts);
  g_object_unref(context);
  return read;
}

// The body's JSON text as UTF-8 bytes, without a terminating NUL (JSON text
// holds none of its own: JSON.stringify escapes it).
GBytes* utf8Body(JSCValue* text) {
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > 0 && data[size - 1] == '\0') {
    GBytes* trimmed = g_bytes_new_from_bytes(bytes, 0, size - 1);
    g_bytes_unref(bytes);
    return trimmed;
  }
  return bytes;
}

// The posts of one page not sent yet, kept on the page: they go with it.
struct Batch {
  WebKitWebPage* page = nullptr;
  GVariantBuilder entries;  // initialised while count > 0
  gsize count = 0;
  gsize bytes = 0;
  guint source = 0;  // the end-of-turn send, while one is due
};

constexpr const char* kBatchKey = "talvo-bridge-batch";

void sendBatch(Batch& batch) {
  if (batch.count == 0) return;
  GVariant* entries = g_variant_builder_end(&batch.entries);
  batch.count = 0;
  batch.bytes = 0;
  webkit_web_page_send_message_to_view(batch.page, webkit_user_message_new(bridge::kBatchMessageName, entries), nullptr,
                                       nullptr, nullptr);
}

void dropBatch(gpointer data) {
  auto* batch = static_cast<Batch*>(data);
  if (batch->source != 0) g_source_remove(batch->source);
  if (batch->count > 0) g_variant_builder_clear(&batch->entries);
  delete batch;
}

gboolean onTurnOver(gpointer data) {
  auto* batch = static_cast<Batch*>(data);
  batch->source = 0;
  sendBatch(*batch);
  return G_SOURCE_REMOVE;
}

// Adds one post (floating) to the page's batch. The first post of a turn
// sets the batch's send for the turn's end; a post that the batch has no
// room for sends what it holds first.
void queuePost(WebKitWebPage* page, GVariant* post) {
  auto* batch = static_cast<Batch*>(g_object_get_data(G_OBJECT(page), kBatchKey));
  if (!batch) {
    batch = new Batch;
    batch->page = page;
    g_object_set_data_full(G_OBJECT(page), kBatchKey, batch, dropBatch);
  }
  GVariant* entry = g_variant_ref_sink(g_variant_new_variant(post));
  const gsize size = g_variant_get_size(entry);
  if (batch->count == bridge::kMaxBatchEntries || (batch->count > 0 && batch->bytes + size > bridge::kMaxBatchBytes)) {
    sendBatch(*batch);
  }
  if (batch->count == 0) g_variant_builder_init(&batch->entries, G_VARIANT_TYPE(bridge::kBatchType));
  g_variant_builder_add_value(&batch->entries, entry);
  g_variant_unref(entry);
  ++batch->count;
  batch->bytes += size;
  // Default priority: the send goes before idle work of lower priority.
  if (batch->source == 0) batch->source = g_idle_add_full(G_PRIORITY_DEFAULT, onTurnOver, batch, nullptr);
}

void onPost(JSCValue* text, gpointer data) {
  auto* poster = static_cast<Poster*>(data);
  if (!jsc_value_is_string(text)) return;
  DocumentRef::Live live;
  poster->document.live(live);
  WebKitFrame* frame = live.frame;
  Origin origin;
  if (live && readOrigin(frame, origin)) {
    const char* uri = webkit_frame_get_uri(frame);
    GBytes* bytes = utf8Body(text);
    GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    queuePost(live.page,
              g_variant_new("(sbsssq@ay)", poster->handler.c_str(), webkit_frame_is_main_frame(frame), uri ? uri : "",
                            origin.protocol.c_str(), origin.host.c_str(), origin.port, body));
  }
}

// The native side of one document's act functions.
using Witness = DocumentRef;

// intoFrame: in the main frame, focus moved into a frame inside it.
void sendAct(Witness* witness, bool intoFrame) {
  DocumentRef::Live live;
  witness->live(live);
  WebKitFrame* frame = live.frame;
  Origin origin;
  if (live) {
    GVariant* parameters = nullptr;
    if (intoFrame && webkit_frame_is_main_frame(frame)) {
      parameters = g_variant_new(bridge::kActMessageType, FALSE, "", "", "", guint16{0});
    } else if (!intoFrame && readOrigin(frame, origin)) {
      const char* uri = webkit_frame_get_uri(frame);
      parameters = g_variant_new(bridge::kActMessageType, webkit_frame_is_main_frame(frame), uri ? uri : "",
                                 origin.protocol.c_str(), origin.host.c_str(), origin.port);
    }
    if (parameters) {
      webkit_web_page_send_message_to_view(live.page, webkit_user_message_new(bridge::kActMessageName, parameters),
                                           nullptr, nullptr, nullptr);
    }
  }
}

void onAct(gboolean intoFrame, gpointer data) { sendAct(static_cast<Witness*>(data), intoFrame); }

void onPicked(gpointer data) { sendAct(static_cast<Witness*>(data), false); }


// Adds the user-act listeners in the extension's world of the frame's new
// window (see user_acts.js).
void listenForActs(WebKitWebPage* page, WebKitFrame* frame, guint64 document) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, settings->factsWorld);
  JSCValue* act = jsc_value_new_function(context, "act", G_CALLBACK(onAct), new Witness(document, page, frame),
                                         deleteAs<Witness>, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  JSCValue* listen = jsc_context_evaluate(context, talvo::platform::gtk::scripts::kUserActs, -1);
  JSCValue* result = jsc_value_function_call(listen, JSC_TYPE_VALUE, act, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("talvo-control: the user-act listeners could not be added: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_object_unref(result);
  g_object_unref(listen);
  g_object_unref(act);
  g_object_unref(context);
}

// The page's main frame, as its latest new window object in the page world
// showed it, held weakly on the page.
constexpr const char* kMainFrameKey = "talvo-bridge-main-frame";

void dropFrameRef(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  g_free(ref);
}

void noteMainFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, frame);
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, ref, dropFrameRef);
}

// A strong reference to the page's main frame, or null before it has one.
WebKitFrame* mainFrame(WebKitWebPage* page) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
  return ref ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) noteMainFrame(page, frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(context);
  // Cleared again for the same window (nothing new to define): the post
  // functions defined first stay the document's. document.open() erased the
  // window's listeners, though.
  if (jsc_value_object_has_property(window, "webkit")) {
    listenForActs(page, frame, documentOf(frame));
    g_object_unref(window);
    g_object_unref(context);
    return;
  }
  auto* document = static_cast<guint64*>(g_malloc(sizeof(guint64)));
  *document = ++lastDocument;
  g_object_set_data_full(G_OBJECT(frame), kDocumentKey, document, g_free);

  GPtrArray* posts = g_ptr_array_new_with_free_func(g_object_unref);
  GPtrArray* names = g_ptr_array_new();
  for (const std::string& name : settings->names) {
    auto* poster = new Poster{name, {*document, page, frame}};
    g_ptr_array_add(posts, jsc_value_new_function(context, "post", G_CALLBACK(onPost), poster, deleteAs<Poster>,
                                                  G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    g_ptr_array_add(names, const_cast<char*>(name.c_str()));
  }
  g_ptr_array_add(names, nullptr);
  JSCValue* nameArray = jsc_value_new_array_from_strv(context, reinterpret_cast<const char* const*>(names->pdata));
  JSCValue* postArray = jsc_value_new_array_from_garray(context, posts);
  JSCValue* picked = jsc_value_new_function(context, "picked", G_CALLBACK(onPicked), new Witness(*document, page, frame),
                                            deleteAs<Witness>, G_TYPE_NONE, 0);
  JSCValue* define = jsc_context_evaluate(context, talvo::platform::gtk::scripts::kPageWorld, -1);
  JSCValue* result = jsc_value_function_call(define, JSC_TYPE_VALUE, nameArray, JSC_TYPE_VALUE, postArray,
                                             G_TYPE_DOUBLE, static_cast<double>(settings->maxLength), JSC_TYPE_VALUE,
                                             picked, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("talvo-control: the page bridge could not be defined: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_object_unref(result);
  g_object_unref(define);
  g_object_unref(picked);
  listenForActs(page, frame, *document);
  g_object_unref(postArray);
  g_object_unref(nameArray);
  g_ptr_array_unref(names);
  g_ptr_array_unref(posts);
  g_object_unref(window);
  g_object_unref(context);
}

// Evaluates a script (UTF-8 bytes) in the page world of the page's main
// frame. The answer is the value's UTF-8 bytes when it is a string; none when
// it is anything else or the script threw.
GVariant* evaluateForText(WebKitWebPage* page, GVariant* script) {
  if (!script || !g_variant_is_of_type(script, G_VARIANT_TYPE(bridge::kEvaluateTextType))) return nullptr;
  gsize length = 0;
  const auto* code = static_cast<const char*>(g_variant_get_fixed_array(script, &length, 1));
  WebKitFrame* frame = mainFrame(page);
  if (!frame) return nullptr;
  JSCContext* context = webkit_frame_get_js_context(frame);
  g_object_unref(frame);
  JSCValue* value = jsc_context_evaluate(context, code ? code : "", static_cast<gssize>(length));
  GVariant* answer = nullptr;
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
  } else if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    answer = g_variant_new_from_bytes(G_VARIANT_TYPE(bridge::kEvaluateTextType), bytes, TRUE);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  g_object_unref(context);
  return answer;
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::kEvaluateTextMessageName) != 0) return FALSE;
  GVariant* answer = evaluateForText(page, webkit_user_message_get_parameters(message));
  webkit_user_message_send_reply(message, webkit_user_message_new(bridge::kEvaluateTextMessageName, answer));
  return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  auto* data = const_cast<GVariant*>(userData);
  if (settings || !data || !g_variant_is_of_type(data, G_VARIANT_TYPE(bridge::kSettingsType))) return;
  settings = new Settings;
  GVariantIter* names = nullptr;
  g_variant_get(data, bridge::kSettingsType, &names, &settings->maxLength);
  const char* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) settings->names.emplace_back(name);
  g_variant_iter_free(names);
  settings->factsWorld = webkit_script_world_new_with_name(bridge::kFactsWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
