// The settings switches in a small key file:
// $XDG_CONFIG_HOME/talvo-control/settings.ini, group "Defaults".
#pragma once

#include <string>

#include "platform/secret_store.h"

namespace talvo::platform::glib {

// Threads: used from one thread at a time (the owning feature's queue). Every read
// loads the file afresh; every write replaces it atomically with a file of
// mode 0600 in a folder made 0700.
class KeyFileDefaults final : public Defaults {
 public:
  KeyFileDefaults();

  // False when the file, the key or a boolean value is missing.
  bool boolForKey(const std::string& key) override;
  // Keeps the file's other keys; a file that cannot be parsed is replaced.
  bool setBool(const std::string& key, bool value) override;

  const std::string& path() const { return path_; }

 private:
  const std::string directory_;
  const std::string path_;
};

}  // namespace talvo::platform::glib
