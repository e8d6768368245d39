// HttpsClient over libsoup 3, without a display.
//
// Each client has its own SoupSession: no cookie jar, no cache, no content
// decoder (so no Accept-Encoding goes out), no authentication manager, no
// User-Agent or Accept-Language. Messages carry SOUP_MESSAGE_NO_REDIRECT. The
// time limit is a main-loop timer that cancels the exchange: libsoup's own
// time-out counts per I/O operation, so a server trickling a byte every few
// seconds would never trip it. The body is read with one bounded read-all.
//
// Trust: with a certificate given (a development build), the session has no
// certificate database and accepts exactly that certificate, for the given
// host only; without one, the system store decides and nothing else is
// accepted.
//
// Threads: main thread only (the GLib default main context); callbacks run
// there. Lifetime: an exchange in flight owns itself and its references to
// the session and message until libsoup reports back, so destroying the
// client only abandons it.
#pragma once

#include <string>
#include <string_view>

#include "platform/https_client.h"

typedef struct _SoupSession SoupSession;
typedef struct _GTlsCertificate GTlsCertificate;

namespace talvo::platform::glib {

struct SoupExchange;

class SoupHttpsClient final : public HttpsClient {
 public:
  // trustedCertificatePem empty: the system store.
  SoupHttpsClient(std::string_view trustedCertificatePem, std::string trustedHost);
  ~SoupHttpsClient() override;
  SoupHttpsClient(const SoupHttpsClient&) = delete;
  SoupHttpsClient& operator=(const SoupHttpsClient&) = delete;

  void get(const HttpsRequest& request, Done done) override;
  void cancel() override;

 private:
  friend struct SoupExchange;

  SoupSession* session_;                // one reference
  GTlsCertificate* trusted_ = nullptr;  // one reference; null: the system store
  const std::string trustedHost_;
  SoupExchange* current_ = nullptr;  // the exchange in flight; it owns itself
};

}  // namespace talvo::platform::glib
