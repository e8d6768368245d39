// talvo-devcert FOLDER: makes the development certificate and key in FOLDER,
// or checks the pair already there. The build runs it before it compiles the
// certificate into a development build of the application, so the service and
// the application always share one pair.
#include <cstdio>
#include <string>

#include "devservice/certificate.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: talvo-devcert FOLDER\n", stderr);
    return 2;
  }
  talvo::devservice::CertificateFiles files;
  std::string error;
  if (!talvo::devservice::ensureCertificate(argv[1], files, error)) {
    std::fprintf(stderr, "talvo-devcert: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
