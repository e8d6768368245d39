// One secret item in the system keyring, and a small boolean settings store.
//
// Threads: a store is used on one serial queue at a time (the feature that
// owns it says which); every call blocks that queue for a bounded time, and a
// keyring that does not answer in time is a failure. Defaults likewise.
// Lifetime: a SecretStore belongs to the feature that asked for it
// (unique_ptr); Defaults is the backend's and lives for the whole run.
#pragma once

#include <string>

namespace talvo::platform {

// The one mapping of keyring outcomes that the core sees.
enum class SecretStatus { Success, NotFound, Failure };

// Which item a store reads and writes: the one matched by these attributes.
struct SecretItemId {
  std::string service;
  std::string account;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Reads the item's secret. A locked item or collection is a Failure, never
  // NotFound, and never triggers an unlock prompt.
  virtual SecretStatus load(std::string& secret) = 0;
  // Changes only the secret of the existing item; NotFound when there is none.
  virtual SecretStatus update(const std::string& secret) = 0;
  // Creates the item with its label and secret.
  virtual SecretStatus add(const std::string& secret, const std::string& label) = 0;
  // Deletes the item; NotFound when there is none.
  virtual SecretStatus remove() = 0;
};

// A persistent boolean switch store (a key file under $XDG_CONFIG_HOME).
class Defaults {
 public:
  virtual ~Defaults() = default;
  virtual bool boolForKey(const std::string& key) = 0;  // false until first written
  // False when the value could not be kept.
  virtual bool setBool(const std::string& key, bool value) = 0;
};

}  // namespace talvo::platform
