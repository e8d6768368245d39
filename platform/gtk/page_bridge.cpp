#include "platform/gtk/page_bridge.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtk/page_bridge_protocol.h"

namespace talvo::platform::gtk {

namespace {

// What a web context's web processes are told; kept on the context.
struct ContextBridge {
  std::vector<std::string> names;
  std::size_t maxLength = 0;
};

constexpr const char* kContextKey = "talvo-page-bridge";

// Each web process is told the names known when it starts.
void onInitializeWebExtensions(WebKitWebContext* context, gpointer data) {
  const auto* bridge = static_cast<const ContextBridge*>(data);
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& name : bridge->names) g_variant_builder_add(&names, "s", name.c_str());
  // g_variant_new takes the builder's contents for the "as" part and ends it, so the builder needs
  // no clearing here.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(bridge::kSettingsType, &names, static_cast<guint64>(bridge->maxLength)));
}

}  // namespace

void attachPageBridge(WebKitWebContext* context, const std::string& extensionDir,
                      const std::vector<std::string>& handlerNames, std::size_t maxLength) {
  auto* bridge = static_cast<ContextBridge*>(g_object_get_data(G_OBJECT(context), kContextKey));
  if (!bridge) {
    bridge = new ContextBridge;
    // The context owns the record and deletes it when it is finalized, so the pointer given to the
    // signal handler below lasts as long as the context can emit.
    g_object_set_data_full(G_OBJECT(context), kContextKey, bridge,
                           [](gpointer data) { delete static_cast<ContextBridge*>(data); });
    // Runs on the first attach only: a later call's extensionDir is ignored, and the handler is
    // connected once.
    webkit_web_context_set_web_extensions_directory(context, extensionDir.c_str());
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions), bridge);
  }
  for (const std::string& name : handlerNames) {
    if (std::find(bridge->names.begin(), bridge->names.end(), name) == bridge->names.end()) {
      bridge->names.push_back(name);
    }
  }
  // The bound only grows: after 1000, a view asking for 500 leaves it at 1000.
  bridge->maxLength = std::max(bridge->maxLength, maxLength);
}

namespace {

// The string at index of a tuple that the caller holds serialised: the text
// stays in the tuple's buffer after the child is let go.
std::string_view stringAt(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const char* text = g_variant_get_string(child, &length);
  g_variant_unref(child);
  return {text, length};
}

}  // namespace

std::optional<PageMessage> readPageMessage(GVariant* parameters, std::size_t maxBodyBytes) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kMessageType))) return std::nullopt;
  // Serialised (as a received message is already), the parameters are one
  // buffer that the body points into for as long as the caller holds them.
  g_variant_get_data(parameters);
  GVariant* body = g_variant_get_child_value(parameters, 6);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
  g_variant_unref(body);
  if (size > maxBodyBytes) return std::nullopt;
  // Field by field rather than through g_variant_get's format string, which
  // would make every child again, the body included: a fifth less work for
  // each post of a batch.
  PageMessage message;
  message.handler = stringAt(parameters, 0);
  GVariant* isMainFrame = g_variant_get_child_value(parameters, 1);
  message.frame.isMainFrame = g_variant_get_boolean(isMainFrame);
  g_variant_unref(isMainFrame);
  message.frame.url = stringAt(parameters, 2);
  message.frame.protocol = stringAt(parameters, 3);
  message.frame.host = stringAt(parameters, 4);
  GVariant* port = g_variant_get_child_value(parameters, 5);
  message.frame.port = g_variant_get_uint16(port);
  g_variant_unref(port);
  message.bodyJSON = std::string_view(bytes ? bytes : "", size);
  return message;
}

std::vector<PageMessage> readPageBatch(GVariant* parameters, std::size_t maxBodyBytes) {
  std::vector<PageMessage> messages;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kBatchType))) return messages;
  const gsize count = g_variant_n_children(parameters);
  // 256 entries pass, 257 drop the whole batch, before any memory is reserved for them.
  if (count > bridge::kMaxBatchEntries) return messages;
  // Serialised once, the batch is one buffer that every entry and body
  // points into.
  g_variant_get_data(parameters);
  messages.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(parameters, i);
    GVariant* post = g_variant_get_variant(entry);
    if (std::optional<PageMessage> message = readPageMessage(post, maxBodyBytes)) messages.push_back(std::move(*message));
    // The message's views outlive these two references because the bytes belong to the buffer held
    // by parameters.
    g_variant_unref(post);
    g_variant_unref(entry);
  }
  return messages;
}

std::optional<FrameFacts> readUserAct(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kActMessageType))) return std::nullopt;
  gboolean isMainFrame = FALSE;
  const char* url = nullptr;
  const char* protocol = nullptr;
  const char* host = nullptr;
  guint16 port = 0;
  g_variant_get(parameters, "(b&s&s&sq)", &isMainFrame, &url, &protocol, &host, &port);
  return FrameFacts{static_cast<bool>(isMainFrame), url, protocol, host, port};
}

void UserActs::note(FrameFacts frame, std::int64_t microseconds) {
  std::optional<Activation>& slot = frame.isMainFrame ? mainFrame_ : otherFrame_;
  slot = Activation{std::move(frame), microseconds};
}

FrameFacts UserActs::chooserFrame(std::int64_t now) const {
  const auto live = [now](const std::optional<Activation>& act) {
    return act && now - act->microseconds <= kActivationLifetimeMicroseconds;
  };
  // A live act in an inner frame wins even over a newer one in the main frame. With the inner act
  // at 1 s and the main one at 4 s, a chooser at 5 s gets the inner frame; at 8 s the inner act is
  // 7 s old, past the 6 s limit, so the main frame is taken.
  if (live(otherFrame_)) return otherFrame_->frame;
  if (live(mainFrame_)) return mainFrame_->frame;
  return FrameFacts{};
}

}  // namespace talvo::platform::gtk
