/*
 * Reads and writes boolean switches by parsing the whole settings file into a temporary GKeyFile;
 * a write changes one key there and puts the full text back.
 */
#include "platform/linux/keyring/keyfile_defaults.h"

#include <glib.h>

namespace talvo::platform::glib {

namespace {

constexpr const char* kGroup = "Defaults";

std::string buildPath(const std::string& directory, const char* name) {
  g_autofree gchar* path = g_build_filename(directory.c_str(), name, nullptr);
  // The returned string copies the characters before g_autofree releases them.
  return path;
}

}  // namespace

// path_ is built from directory_, so directory_ must stay declared first.
KeyFileDefaults::KeyFileDefaults()
    : directory_(buildPath(g_get_user_config_dir(), "talvo-control")),
      path_(buildPath(directory_, "settings.ini")) {}

bool KeyFileDefaults::boolForKey(const std::string& key) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  g_autoptr(GError) error = nullptr;
  gboolean value = g_key_file_get_boolean(file, kGroup, key.c_str(), &error);
  // A value such as "maybe" sets error and so reads as false.
  return !error && value;
}

// Loading keeps comments because the rewrite would otherwise drop them.
bool KeyFileDefaults::setBool(const std::string& key, bool value) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // A missing or unparsable file starts empty; the write below replaces it.
  g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_boolean(file, kGroup, key.c_str(), value);
  // An existing folder also counts as success, but keeps its mode.
  if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) return false;
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  // Replaced atomically, and private whatever the umask.
  return g_file_set_contents_full(path_.c_str(), data, static_cast<gssize>(length), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, nullptr);
}

}  // namespace talvo::platform::glib
