#include "platform/linux/keyring/libsecret_store.h"

#include <libsecret/secret.h>


namespace talvo::platform::glib {

namespace {

// Items are matched by service and account only, so an item made by another
// tool with the same two attributes is the same item.
const SecretSchema kSchema = {
    "com.talvo.RememberedLogin",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

constexpr const char* kContentType = "text/plain";

// What one keyring step saw.
struct Outcome {
  const GError* error = nullptr;
  bool searched = false;           // the step was a search ...
  const GList* matches = nullptr;  // ... that found these items
};

// The one mapping from keyring outcomes to statuses. Any error (no session
// bus, no keyring daemon, a D-Bus error, the time-out, a locked collection)
// is a Failure. A search that matched nothing is NotFound; a search that
// matched a locked item is a Failure, never NotFound, so that a locked keyring
// is not mistaken for a missing item.
SecretStatus statusOf(const Outcome& outcome) {
  if (outcome.error) return SecretStatus::Failure;
  if (!outcome.searched) return SecretStatus::Success;
  if (!outcome.matches) return SecretStatus::NotFound;
  for (const GList* l = outcome.matches; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return SecretStatus::Failure;
  }
  return SecretStatus::Success;
}

// One bounded keyring call: pushes the private context as this thread's
// default, so that libsecret's asynchronous steps complete there, and cancels
// the steps once the deadline passes. Cancelled D-Bus calls finish at once,
// so every wait ends by the deadline.
class Operation {
 public:
  explicit Operation(GMainContext* context)
      : context_(context),
        cancellable_(g_cancellable_new()),
        deadline_(g_timeout_source_new(LibsecretStore::kCallTimeoutMs)) {
    g_main_context_push_thread_default(context_);
    g_source_set_callback(deadline_, cancel, cancellable_, nullptr);
    g_source_attach(deadline_, context_);
  }
  ~Operation() {
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Starts one asynchronous step, start(cancellable, callback, data), and
  // runs the private context until it has finished. The caller owns the result.
  template <typename Start>
  GAsyncResult* wait(Start start) {
    GAsyncResult* result = nullptr;
    start(cancellable_, &Operation::finished, &result);
    while (!result) g_main_context_iteration(context_, TRUE);
    return result;
  }

 private:
  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean cancel(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* deadline_;
};

// A fresh Secret Service proxy with its own transfer session, so that no
// state is carried from one call to the next. The daemon keeps a session open
// until the client's bus connection goes, which for the application is its
// whole run, so the session is closed when the call is done.
class Service {
 public:
  Service(Operation& op, GError** error) {
    g_autoptr(GAsyncResult) result =
        op.wait([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, d);
        });
    service_ = secret_service_open_finish(result, error);
  }
  ~Service() {
    if (!service_) return;
    const gchar* session = secret_service_get_session_dbus_path(service_);
    if (session) {
      // Without a callback the call expects no reply, so nothing waits for it.
      GDBusProxy* proxy = G_DBUS_PROXY(service_);
      g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                             session, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    g_object_unref(service_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  SecretService* get() const { return service_; }

 private:
  SecretService* service_ = nullptr;
};

// Searches without unlocking: locked items come back locked, with no secret.
GList* search(Operation& op, SecretService* service, GHashTable* attributes,
              SecretSearchFlags flags, GError** error) {
  g_autoptr(GAsyncResult) result =
      op.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_service_search(service, &kSchema, attributes, flags, c, cb, d);
      });
  return secret_service_search_finish(service, result, error);
}

}  // namespace

LibsecretStore::LibsecretStore(SecretItemId item) : item_(std::move(item)), context_(g_main_context_new()) {}

LibsecretStore::~LibsecretStore() { g_main_context_unref(context_); }

GHashTable* LibsecretStore::attributes() const {
  return secret_attributes_build(&kSchema, "service", item_.service.c_str(), "account", item_.account.c_str(),
                                 nullptr);
}

SecretStatus LibsecretStore::load(std::string& secret) {
  Operation op(context_);
  g_autoptr(GError) error = nullptr;
  Service service(op, &error);
  if (!service.get()) return statusOf({error});
  g_autoptr(GHashTable) attrs = attributes();
  // Without SECRET_SEARCH_ALL the search gives at most one item.
  g_autolist(SecretItem) items =
      search(op, service.get(), attrs, SECRET_SEARCH_LOAD_SECRETS, &error);
  SecretStatus status = statusOf({error, true, items});
  if (status != SecretStatus::Success) return status;
  g_autoptr(SecretValue) value = secret_item_get_secret(SECRET_ITEM(items->data));
  if (!value) {
    g_set_error(&error, SECRET_ERROR, SECRET_ERROR_PROTOCOL, "the item's secret was not loaded");
    return statusOf({error});
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  secret.assign(data, length);
  return SecretStatus::Success;
}

SecretStatus LibsecretStore::update(const std::string& secret) {
  Operation op(context_);
  g_autoptr(GError) error = nullptr;
  Service service(op, &error);
  if (!service.get()) return statusOf({error});
  g_autoptr(GHashTable) attrs = attributes();
  g_autolist(SecretItem) items = search(op, service.get(), attrs, SECRET_SEARCH_ALL, &error);
  SecretStatus status = statusOf({error, true, items});
  if (status != SecretStatus::Success) return status;
  // Setting the secret leaves the label and the other attributes as they are.
  g_autoptr(SecretValue) value = secret_value_new(secret.data(), secret.size(), kContentType);
  for (GList* l = items; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    g_autoptr(GAsyncResult) result =
        op.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_item_set_secret(item, value, c, cb, d);
        });
    if (!secret_item_set_secret_finish(item, result, &error)) return statusOf({error});
  }
  return SecretStatus::Success;
}

SecretStatus LibsecretStore::add(const std::string& secret, const std::string& label) {
  Operation op(context_);
  g_autoptr(GError) error = nullptr;
  Service service(op, &error);
  if (!service.get()) return statusOf({error});
  g_autoptr(GAsyncResult) found = op.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c,
                                cb, d);
  });
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_finish(found, &error);
  // Creating a default collection or unlocking one would prompt the user.
  if (!error && !collection) {
    g_set_error(&error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, "no default collection");
  } else if (!error && secret_collection_get_locked(collection)) {
    g_set_error(&error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "the default collection is locked");
  }
  if (error) return statusOf({error});
  g_autoptr(GHashTable) attrs = attributes();
  g_autoptr(SecretValue) value = secret_value_new(secret.data(), secret.size(), kContentType);
  g_autoptr(GAsyncResult) created =
      op.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_item_create(collection, &kSchema, attrs, label.c_str(), value,
                           SECRET_ITEM_CREATE_NONE, c, cb, d);
      });
  g_autoptr(SecretItem) item = secret_item_create_finish(created, &error);
  return statusOf({error});
}

SecretStatus LibsecretStore::remove() {
  Operation op(context_);
  g_autoptr(GError) error = nullptr;
  Service service(op, &error);
  if (!service.get()) return statusOf({error});
  g_autoptr(GHashTable) attrs = attributes();
  g_autolist(SecretItem) items = search(op, service.get(), attrs, SECRET_SEARCH_ALL, &error);
  SecretStatus status = statusOf({error, true, items});
  if (status != SecretStatus::Success) return status;
  for (GList* l = items; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    g_autoptr(GAsyncResult) result =
        op.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_item_delete(item, c, cb, d);
        });
    if (!secret_item_delete_finish(item, result, &error)) return statusOf({error});
  }
  return SecretStatus::Success;
}

}  // namespace talvo::platform::glib
