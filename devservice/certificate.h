// The development service's own TLS identity: a self-signed certificate for
// "localhost" (subjectAltName DNS:localhost, IP:127.0.0.1) and its key, kept as
// two PEM files in one folder. Pure file work; any thread, one caller at a time
// per folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace talvo::devservice {

struct CertificateFiles {
  std::filesystem::path certificate;  // "<folder>/localhost.pem"
  std::filesystem::path key;          // "<folder>/localhost-key.pem", mode 0600
};

// Writes text to path (with mode) through a temporary file in the same folder
// renamed into place, so a reader sees either the old file or the whole new
// one, never half of it. False with a message naming the file otherwise.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode,
                         std::string& error);

// The two file paths inside a folder.
CertificateFiles certificateFilesIn(const std::filesystem::path& folder);

// Reuses the pair in the folder when both files load and belong together;
// creates the folder (0700) and a new pair when neither file exists. Anything
// else (one file missing, unreadable, or a key that does not match) is an
// error: the files are left untouched and the message names them.
bool ensureCertificate(const std::filesystem::path& folder, CertificateFiles& files,
                       std::string& error);

// The pair already in the folder, never a new one: an error when a file is
// missing, unreadable, or the key does not match. The service uses only the
// pair that the build made, the one a development build of the application
// trusts.
bool loadCertificate(const std::filesystem::path& folder, CertificateFiles& files,
                     std::string& error);

}  // namespace talvo::devservice
