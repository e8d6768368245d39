#include "platform/gtk/web_view.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtk/app_window.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/page_bridge_protocol.h"
#include "platform/webkit/content_rules.h"

namespace talvo::platform::gtk {

// A native chooser answering one file request: modal on the window, one
// existing local file, no folders. It answers the request exactly once: with
// the chosen file, or with none when cancelled or destroyed first.
class WebKitView::Chooser {
 public:
  Chooser(WebKitView& view, WebKitFileChooserRequest* request, GtkWindow* parent, const std::string& acceptLabel)
      : view_(view),
        request_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))),
        dialog_(gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, acceptLabel.c_str(),
                                            nullptr)) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
    // WebKitGTK does not enforce single selection; the chooser does.
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
    g_signal_connect(dialog_, "response", G_CALLBACK(onResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
  }
  ~Chooser() {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    // Still on screen: the view goes first.
    if (request_) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
      webkit_file_chooser_request_cancel(request_);
      g_object_unref(request_);
    }
    g_object_unref(dialog_);
  }
  Chooser(const Chooser&) = delete;
  Chooser& operator=(const Chooser&) = delete;

 private:
  static void onResponse(GtkNativeDialog*, gint response, gpointer data) {
    auto* self = static_cast<Chooser*>(data);
    gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self->dialog_))
                                                  : nullptr;
    if (path) {
      const gchar* const files[] = {path, nullptr};
      webkit_file_chooser_request_select_files(self->request_, files);
      g_free(path);
    } else {
      webkit_file_chooser_request_cancel(self->request_);
    }
    g_clear_object(&self->request_);
    // Ends this object.
    self->view_.chooser_.reset();
  }

  WebKitView& view_;
  WebKitFileChooserRequest* request_;  // one reference until answered
  GtkFileChooserNative* dialog_;       // one reference
};

namespace {

NavigationAction navigationAction(WebKitNavigationAction* action, bool targetIsMainFrame) {
  NavigationAction result;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  result.url = uri ? uri : "";
  result.targetIsMainFrame = targetIsMainFrame;
  result.type = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                    ? NavigationType::LinkActivated
                    : NavigationType::Other;
  return result;
}

void decide(WebKitPolicyDecision* decision, bool allow) {
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WebView::EvaluateDone> done(static_cast<WebView::EvaluateDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    g_object_unref(value);
    (*done)(true, 0);
    return;
  }
  // Cancelled: the view that asked is gone.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const long code = error ? error->code : 0;
  g_clear_error(&error);
  if (!cancelled) (*done)(false, code);
}

// The evaluation's value, or null after handing done its failure (none when
// the view that asked is gone).
template <typename Done>
JSCValue* evaluatedValue(GObject* source, GAsyncResult* result, const Done& done) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) return value;
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (!cancelled) done(false, {});
  return nullptr;
}

void onEvaluatedForResult(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WebView::EvaluateResult> done(static_cast<WebView::EvaluateResult*>(data));
  JSCValue* value = evaluatedValue(source, result, *done);
  if (!value) return;
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  (*done)(true, std::move(text));
}

// The extension's answer to a text evaluation: the value's UTF-8 bytes,
// handed over as they came, held by the holder.
void onTextAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WebView::EvaluateText> done(static_cast<WebView::EvaluateText*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!reply) {
    // Cancelled: the view that asked is gone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) (*done)(false, {});
    return;
  }
  GVariant* answer = webkit_user_message_get_parameters(reply);
  GBytes* bytes = answer && g_variant_is_of_type(answer, G_VARIANT_TYPE(bridge::kEvaluateTextType))
                      ? g_variant_get_data_as_bytes(answer)
                      : nullptr;
  g_object_unref(reply);
  if (!bytes) {
    (*done)(false, {});
    return;
  }
  gsize size = 0;
  const auto* utf8 = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  (*done)(true, {std::shared_ptr<const char>(utf8, [bytes](const char*) { g_bytes_unref(bytes); }), size});
}

}  // namespace

bool provisionalLoadCancelled(const GError* error, bool stoppedByTimeout) {
  return !stoppedByTimeout && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
}

bool keepsContextMenuAction(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return false;
    default:
      return true;
  }
}

WebKitView::WebKitView(WebKitWebContext* context, const std::string& extensionDir, const WebViewConfig& config,
                       WebViewDelegate& delegate)
    : delegate_(delegate),
      manager_(webkit_user_content_manager_new()),
      handlerNames_(config.messageHandlers),
      // The page world counts the body in UTF-16 code units; each is at most
      // three bytes of UTF-8.
      maxBodyBytes_(config.maxMessageLength * 3),
      evaluations_(g_cancellable_new()) {
  // Before the view exists: its web process may start with it.
  attachPageBridge(context, extensionDir, config.messageHandlers, config.maxMessageLength);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, config.mediaNeedsGesture);
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                         "user-content-manager", manager_, "settings",
                                                         settings, nullptr)));
  g_object_unref(settings);

  addScripts(config);
  if (!config.readableFolder.empty()) confineTo(config.readableFolder);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
}

WebKitView::~WebKitView() {
  chooser_.reset();
  stopTimer();
  g_cancellable_cancel(evaluations_);
  g_object_unref(evaluations_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(manager_);
}

void WebKitView::addScripts(const WebViewConfig& config) {
  for (const UserScript& script : config.scripts) {
    WebKitUserScript* user = webkit_user_script_new(
        script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user);
    webkit_user_script_unref(user);
  }
}

void WebKitView::confineTo(const std::string& folder) {
  confining_ = true;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) {
    g_warning("the readable folder %s is not an absolute path; the view loads nothing", folder.c_str());
    return;
  }
  std::string folderURL = uri;
  g_free(uri);
  if (folderURL.back() != '/') folderURL += '/';
  const std::string rules = webkit::folderOnlyRules(folderURL);
  // WebKit compiles rules into a store on disk; the cache folder holds it.
  gchar* storePath = g_build_filename(g_get_user_cache_dir(), "talvo-control", "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storePath);
  g_free(storePath);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, "readable-folder", source, evaluations_, onFilterSaved, this);
  g_bytes_unref(source);
  g_object_unref(store);
}

void WebKitView::onFilterSaved(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (!filter) {
    // Cancelled: the view is gone. Any other failure leaves the view unable
    // to load, which is the safe side.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_warning("the readable-folder rule did not compile: %s", error->message);
    }
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<WebKitView*>(data);
  webkit_user_content_manager_add_filter(self->manager_, filter);
  webkit_user_content_filter_unref(filter);
  self->confining_ = false;
  if (auto load = std::exchange(self->waitingLoad_, std::nullopt)) self->startLoad(load->first, load->second);
}

void WebKitView::loadURL(const std::string& url, int timeoutSeconds) {
  if (confining_) {
    waitingLoad_ = {url, timeoutSeconds};
    return;
  }
  startLoad(url, timeoutSeconds);
}

void WebKitView::startLoad(const std::string& url, int timeoutSeconds) {
  stopTimer();
  stoppedByTimeout_ = false;
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  // WebKitGTK has no per-request cache policy. These headers make its cache
  // revalidate the page with the server instead of answering from disk.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "Pragma", "no-cache");
  }
  webkit_web_view_load_request(view_, request);
  g_object_unref(request);
  // Nor a per-request time-out: a load still provisional when the timer fires
  // is stopped and reported as failed. No positive limit means none.
  if (timeoutSeconds > 0) loadTimer_ = g_timeout_add(static_cast<guint>(timeoutSeconds) * 1000u, onLoadTimeout, this);
}

void WebKitView::loadHTML(const std::string& html) {
  stopTimer();
  stoppedByTimeout_ = false;
  webkit_web_view_load_html(view_, html.c_str(), nullptr);
}

void WebKitView::evaluate(const std::string& script, EvaluateDone done) {
  const auto length = static_cast<gssize>(script.size());
  if (!done) {
    webkit_web_view_evaluate_javascript(view_, script.data(), length, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), length, nullptr, nullptr, evaluations_, onEvaluated,
                                      new EvaluateDone(std::move(done)));
}

void WebKitView::evaluateForResult(const std::string& script, EvaluateResult done) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      evaluations_, onEvaluatedForResult, new EvaluateResult(std::move(done)));
}

void WebKitView::evaluateForText(const std::string& script, EvaluateText done) {
  // The page's extension evaluates it and converts the text in the web
  // process; only the bytes come back.
  GVariant* code = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, script.data(), script.size(), 1);
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(bridge::kEvaluateTextMessageName, code),
                                       evaluations_, onTextAnswered, new EvaluateText(std::move(done)));
}

std::string WebKitView::currentURL() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

double WebKitView::boundsWidth() const { return gtk_widget_get_allocated_width(GTK_WIDGET(view_)); }

void WebKitView::setBackground(bool drawsBackground, Color underPage) {
  // WebKitGTK has one background colour: it fills what the page leaves
  // unpainted. Fully transparent lets the window's backdrop show through.
  GdkRGBA color{0, 0, 0, 0};
  if (drawsBackground) color = {underPage.red, underPage.green, underPage.blue, underPage.alpha};
  webkit_web_view_set_background_color(view_, &color);
}

void WebKitView::stopTimer() {
  if (loadTimer_ != 0) {
    g_source_remove(loadTimer_);
    loadTimer_ = 0;
  }
}

gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // WebKitGTK does not say which frame a navigation targets; sub-frame
      // documents are refused at their response instead.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      decide(decision, self->delegate_.allowNavigation(*self, navigationAction(action, true)));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link or form that targets a new window: the same decision as a
      // navigation with no target frame, which may open the browser but
      // never loads here. window.open() is the "create" signal instead.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->delegate_.allowNavigation(*self, navigationAction(action, false));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      const bool mainResource =
          webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      decide(decision, self->delegate_.allowResponse(*self, mainResource));
      return TRUE;
    }
  }
  return FALSE;
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loadFailed_ = false;
      self->delegate_.loadStarted(*self);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->stopTimer();
      self->delegate_.loadCommitted(*self);
      break;
    case WEBKIT_LOAD_FINISHED:
      // WebKitGTK ends a failed load with FINISHED too. By then the delegate
      // may have started the next load, whose timer stays.
      if (std::exchange(self->loadFailed_, false)) break;
      self->stopTimer();
      self->delegate_.loadFinished(*self);
      break;
  }
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  self->stopTimer();
  self->loadFailed_ = true;
  const bool stoppedByTimeout = std::exchange(self->stoppedByTimeout_, false);
  const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (provisional) {
    self->delegate_.loadFailedBeforeCommit(*self, provisionalLoadCancelled(error, stoppedByTimeout));
  }
  // WebKit's own error page never shows: a failed provisional load gets the
  // delegate's page, and a failure after commit leaves what was shown.
  return TRUE;
}

GtkWidget* WebKitView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  self->delegate_.newWindowRequested(*self, navigationAction(action, false));
  return nullptr;
}

void WebKitView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  self->stopTimer();
  self->delegate_.webProcessTerminated(*self);
}

gboolean WebKitView::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, bridge::kActMessageName) == 0) {
    if (std::optional<FrameFacts> frame = readUserAct(webkit_user_message_get_parameters(message))) {
      self->acts_.note(std::move(*frame), g_get_monotonic_time());
    }
    return TRUE;
  }
  if (g_strcmp0(name, bridge::kBatchMessageName) != 0) return FALSE;
  const WeakGuard::Token alive = self->guard_.token();
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The entries one by one, in posting order, as separate messages would
  // have come. The bodies point into the message's one buffer, handed on
  // with them: the delegate may keep a body past the signal without a copy.
  const std::vector<PageMessage> batch = readPageBatch(parameters, self->maxBodyBytes_);
  if (batch.empty()) return TRUE;
  // The same bytes as the parameters' data, shared (or, should GLib keep
  // them otherwise, copied once); each body is found at its own offset.
  const std::shared_ptr<GBytes> buffer(g_variant_get_data_as_bytes(parameters), g_bytes_unref);
  const auto* serialised = static_cast<const char*>(g_variant_get_data(parameters));
  const auto* held = static_cast<const char*>(g_bytes_get_data(buffer.get(), nullptr));
  for (const PageMessage& read : batch) {
    // Only the names this view was made with: its web process may serve
    // other views of the same context too.
    if (std::find(self->handlerNames_.begin(), self->handlerNames_.end(), read.handler) == self->handlerNames_.end()) {
      continue;
    }
    SharedText body;
    if (!read.bodyJSON.empty()) {
      body = {std::shared_ptr<const char>(buffer, held + (read.bodyJSON.data() - serialised)), read.bodyJSON.size()};
    }
    self->delegate_.pageMessage(*self, std::string(read.handler), read.frame, std::move(body));
    // A delegate may end the view; the rest of the batch goes with it.
    if (!alive.alive()) return TRUE;
  }
  self->delegate_.pageMessagesEnd(*self);
  return TRUE;
}

gboolean WebKitView::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  std::optional<FileChooser> answer;
  // One chooser at a time; a request meanwhile gets no files.
  if (!self->chooser_) {
    answer = self->delegate_.fileChooserRequested(*self, self->acts_.chooserFrame(g_get_monotonic_time()));
  }
  auto* parent = answer ? dynamic_cast<AppWindow*>(answer->parent) : nullptr;
  if (!parent) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  self->chooser_ = std::make_unique<Chooser>(*self, request, parent->gtkWindow(), answer->acceptLabel);
  return TRUE;
}

gboolean WebKitView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // The page's own dialogs show nothing and hold nothing: alert returns at
  // once, confirm answers false, prompt null, and a leave prompt lets the
  // navigation or reload go ahead. Handled here, WebKit shows no dialog of
  // its own; an untouched prompt answers null.
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      break;
  }
  return TRUE;
}

gboolean WebKitView::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
  GList* items = webkit_context_menu_get_items(menu);
  GList* drop = nullptr;
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (!keepsContextMenuAction(webkit_context_menu_item_get_stock_action(entry))) drop = g_list_prepend(drop, entry);
  }
  for (GList* item = drop; item; item = item->next) {
    webkit_context_menu_remove(menu, static_cast<WebKitContextMenuItem*>(item->data));
  }
  g_list_free(drop);
  // A menu left with nothing but separators is not shown.
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(item->data))) return FALSE;
  }
  return TRUE;
}

gboolean WebKitView::onLoadTimeout(gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  self->loadTimer_ = 0;
  if (webkit_web_view_is_loading(self->view_)) {
    self->stoppedByTimeout_ = true;
    webkit_web_view_stop_loading(self->view_);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace talvo::platform::gtk
