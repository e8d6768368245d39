// One keyring item on the Secret Service (libsecret): an item in the default
// collection, matched by the attributes "service" and "account" that the
// owner names, with a label set at creation and a text secret.
#pragma once

#include <glib.h>

#include <string>

#include "platform/secret_store.h"

namespace talvo::platform::glib {

// Threads: constructed and destroyed anywhere, used from one thread at a time
// (the owning feature's queue). Each call drives libsecret's asynchronous API on a
// private main context, pushed as that thread's default for the call, and
// cancels it after kCallTimeoutMs, so no call blocks longer than that and no
// work is left behind. It never unlocks and never prompts: a locked item or
// collection is a Failure.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr guint kCallTimeoutMs = 5000;

  explicit LibsecretStore(SecretItemId item);
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  SecretStatus load(std::string& secret) override;
  SecretStatus update(const std::string& secret) override;
  SecretStatus add(const std::string& secret, const std::string& label) override;
  SecretStatus remove() override;

 private:
  GHashTable* attributes() const;

  const SecretItemId item_;
  GMainContext* context_;
};

}  // namespace talvo::platform::glib
