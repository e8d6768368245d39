#include "platform/linux/https/soup_https_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <utility>

namespace talvo::platform::glib {

// One request, from get() until libsoup has reported its end. It owns itself:
// the last callback deletes it, whether or not the client still wants it.
struct SoupExchange {
  SoupHttpsClient* client = nullptr;  // null once abandoned
  HttpsClient::Done done;
  SoupSession* session = nullptr;       // one reference
  SoupMessage* message = nullptr;       // one reference; null for a URL that does not parse
  GCancellable* cancellable = nullptr;  // one reference
  GInputStream* stream = nullptr;       // one reference once the response head arrived
  GTlsCertificate* trusted = nullptr;   // one reference, or null
  std::string trustedHost;
  guint timer = 0;
  bool timedOut = false;
  HttpsResult result;

  ~SoupExchange() {
    if (timer != 0) g_source_remove(timer);
    g_clear_object(&stream);
    g_clear_object(&message);
    g_clear_object(&cancellable);
    g_clear_object(&trusted);
    g_clear_object(&session);
  }

  // Hands the result to the client's caller unless the exchange was abandoned,
  // then deletes the exchange.
  void finish(HttpsOutcome outcome) {
    result.outcome = timedOut ? HttpsOutcome::TimedOut : outcome;
    if (result.outcome != HttpsOutcome::Completed) result = {result.outcome, 0, {}, {}};
    HttpsClient::Done deliver;
    if (client) {
      client->current_ = nullptr;
      deliver = std::move(done);
    }
    HttpsResult delivered = std::move(result);
    delete this;
    if (deliver) deliver(std::move(delivered));
  }

  void abandon() {
    client = nullptr;
    done = nullptr;
    g_cancellable_cancel(cancellable);
  }
};

namespace {

// Only with a compiled-in certificate: the session has no database, so every
// peer certificate arrives here; the one accepted is that certificate, for
// the trusted host.
gboolean acceptCertificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  auto* exchange = static_cast<SoupExchange*>(data);
  const char* host = g_uri_get_host(soup_message_get_uri(message));
  return exchange->trusted && host && exchange->trustedHost == host &&
         g_tls_certificate_is_same(peer, exchange->trusted);
}

gboolean timeLimitReached(gpointer data) {
  auto* exchange = static_cast<SoupExchange*>(data);
  exchange->timer = 0;
  exchange->timedOut = true;
  g_cancellable_cancel(exchange->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean urlRefused(gpointer data) {
  static_cast<SoupExchange*>(data)->finish(HttpsOutcome::Failed);
  return G_SOURCE_REMOVE;
}

void bodyRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<SoupExchange*>(data);
  gsize read = 0;
  GError* error = nullptr;
  const bool ok = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, &error);
  g_clear_error(&error);
  exchange->result.body.resize(read);
  exchange->finish(ok ? HttpsOutcome::Completed : HttpsOutcome::Failed);
}

void headReceived(GObject* source, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<SoupExchange*>(data);
  GError* error = nullptr;
  exchange->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!exchange->stream) {
    g_clear_error(&error);
    exchange->finish(HttpsOutcome::Failed);
    return;
  }
  exchange->result.status = static_cast<int>(soup_message_get_status(exchange->message));
  gchar* url = g_uri_to_string(soup_message_get_uri(exchange->message));
  exchange->result.finalURL = url;
  g_free(url);
  if (exchange->result.body.empty()) {
    exchange->finish(HttpsOutcome::Completed);
    return;
  }
  // One read-all into a buffer of the limit's size: it stops there, at the
  // end of the body, or at an error, so no byte past the limit is read.
  g_input_stream_read_all_async(exchange->stream, exchange->result.body.data(), exchange->result.body.size(),
                                G_PRIORITY_DEFAULT, exchange->cancellable, bodyRead, exchange);
}

}  // namespace

SoupHttpsClient::SoupHttpsClient(std::string_view trustedCertificatePem, std::string trustedHost)
    : session_(soup_session_new()), trustedHost_(std::move(trustedHost)) {
  soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
  soup_session_remove_feature_by_type(session_, SOUP_TYPE_AUTH_MANAGER);
  soup_session_set_user_agent(session_, nullptr);
  soup_session_set_accept_language(session_, nullptr);
  if (trustedCertificatePem.empty()) return;
  GError* error = nullptr;
  trusted_ = g_tls_certificate_new_from_pem(trustedCertificatePem.data(),
                                            static_cast<gssize>(trustedCertificatePem.size()), &error);
  if (!trusted_) {
    g_warning("the compiled-in development certificate does not load: %s", error->message);
    g_clear_error(&error);
  }
  // With no database every peer certificate counts as unknown and goes to
  // acceptCertificate; a certificate the system store knows gets no pass.
  soup_session_set_tls_database(session_, nullptr);
}

SoupHttpsClient::~SoupHttpsClient() {
  cancel();
  g_clear_object(&trusted_);
  g_object_unref(session_);
}

void SoupHttpsClient::cancel() {
  if (!current_) return;
  current_->abandon();
  current_ = nullptr;
}

void SoupHttpsClient::get(const HttpsRequest& request, Done done) {
  cancel();
  auto* exchange = new SoupExchange;
  exchange->client = this;
  exchange->done = std::move(done);
  exchange->session = SOUP_SESSION(g_object_ref(session_));
  exchange->cancellable = g_cancellable_new();
  exchange->trusted = trusted_ ? G_TLS_CERTIFICATE(g_object_ref(trusted_)) : nullptr;
  exchange->trustedHost = trustedHost_;
  exchange->result.body.resize(request.bodyLimit);
  current_ = exchange;

  exchange->message = soup_message_new(SOUP_METHOD_GET, request.url.c_str());
  if (!exchange->message) {
    g_idle_add(urlRefused, exchange);
    return;
  }
  soup_message_set_flags(exchange->message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(exchange->message);
  for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (exchange->trusted) {
    g_signal_connect(exchange->message, "accept-certificate", G_CALLBACK(acceptCertificate), exchange);
  }
  exchange->timer = g_timeout_add(static_cast<guint>(request.timeLimit.count()), timeLimitReached, exchange);
  soup_session_send_async(session_, exchange->message, G_PRIORITY_DEFAULT, exchange->cancellable, headReceived,
                          exchange);
}

}  // namespace talvo::platform::glib
