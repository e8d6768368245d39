// Seam for the remembered login's storage: one secret item in the system
// keyring, and a small boolean settings store.
//
// Threads: both are used only on the login queue ("com.talvo.remembered-login").
// Every call returns within a bounded time; a keyring that does not answer in
// time is a failure.
#pragma once

#include <string>

namespace talvo::platform {

// The one mapping of keyring outcomes that the core sees.
enum class SecretStatus { Success, NotFound, Failure };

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
