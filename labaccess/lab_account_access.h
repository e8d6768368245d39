// Whether a bearer token belongs to the performance lab owner, asked of the
// service itself: the token's shape, the owner rule for the account profile,
// and the one account request in flight.
//
// Threads: main thread only; the completion runs there.
// Lifetime: owned by the lab owner verification; destroying it abandons the
// request in flight, whose completion then never runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/weak_guard.h"
#include "platform/https_client.h"
#include "platform/main_thread.h"
#include "platform/roles.h"

namespace talvo {

// 1 to 128 characters, each a letter, a digit, "_" or "-". Any other value
// (missing, not a string) is invalid.
bool TALVOLabTokenIsValid(const Json* token);

// The account profile names the lab owner: status 200, at most 65536 bytes,
// a JSON object whose "email" string is the build's lab owner e-mail by
// TALVOLabEmailIsOwner, and whose "email_verified" is the JSON boolean true.
bool TALVOLabProfileIsOwner(std::string_view body, int status);

// The two addresses are equal with ASCII letters compared without case and
// every other byte as it is: a character outside ASCII never matches an
// ASCII one (the Kelvin sign, whose Unicode lower case is "k", is not "k").
bool TALVOLabEmailIsOwner(std::string_view email, std::string_view ownerEmail);

class TALVOLabAccountAccess {
 public:
  using Completion = std::function<void(bool allowed)>;

  static constexpr std::size_t kMaxProfileBytes = 65536;
  static constexpr std::chrono::seconds kTimeLimit{8};

  // serviceHost: the host of "https://<host>/v1/account". Each request gets a
  // client of its own from https; its answer comes back through main.
  TALVOLabAccountAccess(platform::HttpsClientMaker& https, platform::MainThread& main, const std::string& serviceHost);

  // Cancels the request in flight and asks the account endpoint about the
  // token. completion runs exactly once on the main thread, unless cancel()
  // or another verifyToken comes first; for an invalid token it runs with
  // false before this returns, and nothing is sent.
  void verifyToken(const Json* token, Completion completion);
  // Raises the generation and abandons the request in flight; safe when idle.
  void cancel();

  std::uint64_t generation() const { return generation_.value(); }
  const std::string& accountURL() const { return accountURL_; }

 private:
  platform::HttpsClientMaker& https_;
  platform::MainThread& main_;
  const std::string accountURL_;
  // The request in flight, on a client of its own (no state shared with an
  // earlier request).
  std::unique_ptr<platform::HttpsClient> session_;
  Generation generation_;
  WeakGuard guard_;
};

}  // namespace talvo
