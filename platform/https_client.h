// One HTTPS GET at a time, with exactly the headers the caller gives.
//
// The client sends no cookies, keeps no cache, follows no redirect (a 3xx
// response is the answer, so nothing the request carried reaches the
// redirect target), adds no Accept-Encoding, User-Agent or Accept-Language,
// reads at most bodyLimit bytes of the body and gives up when the whole
// exchange takes longer than the time limit. Which certificates it trusts is
// the backend's build setting.
//
// Threads: main thread only; done runs on the main thread.
// Lifetime: the feature that asked for a client owns it (unique_ptr). A new
// get(), cancel() or destroying the client abandons the request in flight: its
// done never runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvo::platform {

struct HttpsRequest {
  std::string url;  // absolute https URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t bodyLimit = 0;  // never more body bytes than this are read
  std::chrono::milliseconds timeLimit{0};  // for the whole exchange, body included
};

enum class HttpsOutcome {
  Completed,  // a response arrived; status, finalURL and body are set
  Failed,     // no response: network, TLS or protocol failure
  TimedOut,   // the time limit ended the exchange
};

struct HttpsResult {
  HttpsOutcome outcome = HttpsOutcome::Failed;
  int status = 0;
  std::string finalURL;  // the URL the response belongs to
  std::string body;      // at most bodyLimit bytes
};

class HttpsClient {
 public:
  using Done = std::function<void(HttpsResult)>;
  virtual ~HttpsClient() = default;
  // Starts the request, abandoning the one in flight. done runs exactly once,
  // later (never inside get), unless the request is abandoned first.
  virtual void get(const HttpsRequest& request, Done done) = 0;
  // Abandons the request in flight; safe when there is none.
  virtual void cancel() = 0;
};

}  // namespace talvo::platform
