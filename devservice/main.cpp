// talvo-devservice: runs the local development service until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "devservice/certificate.h"
#include "devservice/service.h"

namespace {

// The settings of one run. parseFlags overwrites what the command line names, so these initial
// values are the defaults; the two folders are fixed at build time.
struct Flags {
  std::string bindAddress = "127.0.0.1";
  int port = 443;
  std::string certDir = TALVO_DEVSERVICE_CERT_DIR;
  std::string wwwDir = TALVO_DEVSERVICE_WWW_DIR;
  bool e2e = false;
  bool logRequests = false;
  std::string readyFile;  // empty: none
};

// The folder macros must be string literals, because they are joined with the text around them at
// compile time.
constexpr const char* kUsage =
    "Usage: talvo-devservice [--bind ADDRESS] [--port PORT] [--cert-dir FOLDER]\n"
    "                        [--www FOLDER] [--e2e] [--log] [--ready-file FILE]\n"
    "  --bind      address to listen on (127.0.0.1)\n"
    "  --port      HTTPS port; 0 picks a free one (443)\n"
    "  --cert-dir  folder of localhost.pem and localhost-key.pem (" TALVO_DEVSERVICE_CERT_DIR ")\n"
    "  --www       folder of the pages (" TALVO_DEVSERVICE_WWW_DIR ")\n"
    "  --e2e       also serve /e2e/ for the end-to-end tests\n"
    "  --log       write one line per served request to standard output\n"
    "  --ready-file  write the port and a line break to FILE when serving starts\n";

// Accepts 0 to 65535 and leaves port unchanged on failure. Zero is valid and asks for a free port.
bool parsePort(std::string_view text, int& port) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "443x" parses as 443 but stops before the x. "70000" fits
  // an int and fails the range, and an empty text sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return false;
  }
  port = value;
  return true;
}

// Stops at the first bad argument with a message in error; options before it have already been
// stored. When an option is repeated, the last value wins.
bool parseFlags(int argc, char** argv, Flags& flags, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--e2e" || arg == "--log") {
      (arg == "--e2e" ? flags.e2e : flags.logRequests) = true;
      continue;
    }
    // Names are checked before values, so an unknown option at the end is reported as unknown and
    // not as missing its value.
    if (arg != "--bind" && arg != "--port" && arg != "--cert-dir" && arg != "--www" && arg != "--ready-file") {
      error = "unknown option: " + std::string(arg);
      return false;
    }
    if (i + 1 >= argc) {
      error = "missing value of " + std::string(arg);
      return false;
    }
    // The next argument is the value whatever it looks like, and the increment keeps the loop from
    // reading it as an option.
    const std::string value = argv[++i];
    if (arg == "--bind") {
      flags.bindAddress = value;
    } else if (arg == "--port") {
      if (!parsePort(value, flags.port)) {
        error = "invalid port: " + value;
        return false;
      }
    } else if (arg == "--cert-dir") {
      flags.certDir = value;
    } else if (arg == "--ready-file") {
      flags.readyFile = value;
    } else {
      // The name check above leaves --www as the sole option that can get here.
      flags.wwwDir = value;
    }
  }
  return true;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when the certificate, the port, the ready file or the
// serving fails, and 0 otherwise.
int main(int argc, char** argv) {
  using namespace talvo::devservice;
  Flags flags;
  std::string error;
  // Help is recognised only as the sole argument; next to others, parseFlags refuses it as an
  // unknown option.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parseFlags(argc, argv, flags, error)) {
    std::fprintf(stderr, "talvo-devservice: %s\n%s", error.c_str(), kUsage);
    return 2;
  }

  CertificateFiles files;
  if (!loadCertificate(flags.certDir, files, error)) {
    std::fprintf(stderr, "talvo-devservice: %s\n", error.c_str());
    return 1;
  }

  // The signals are taken by a waiting thread, which stops the server cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask, so this must come before any is started. Otherwise a signal could
  // reach a thread that has not blocked it and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DevService service(files, {flags.wwwDir, flags.e2e, flags.logRequests});
  // With --port 0 the result differs from flags.port, so the printed address and the ready file
  // use this value.
  const int port = service.bind(flags.bindAddress, flags.port, error);
  if (port < 0) {
    std::fprintf(stderr, "talvo-devservice: %s%s\n", error.c_str(),
                 flags.port < 1024 ? " (ports below 1024 need root or CAP_NET_BIND_SERVICE)"
                                   : "");
    return 1;
  }

  std::printf("talvo-devservice: certificate %s\n", files.certificate.c_str());
  std::printf("talvo-devservice: listening on https://%s:%d/trial/1.1.1/preview\n",
              flags.bindAddress.c_str(), port);
  // Output to a pipe or file is buffered in blocks, so without the flush a waiting reader might
  // not see these lines while the service runs.
  std::fflush(stdout);
  // The socket already listens, so a client that connects once the file is
  // there waits in its backlog until run() accepts.
  if (!flags.readyFile.empty() && !writeReadyFile(flags.readyFile, port, error)) {
    std::fprintf(stderr, "talvo-devservice: %s\n", error.c_str());
    return 1;
  }

  // Started after the last early return, because leaving main with an unjoined thread would
  // terminate the process. It holds a reference to service, so it is joined before service is
  // destroyed.
  std::thread stopper([&service, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
  });

  // Blocks the main thread until the stopper calls stop() or the server ends by itself.
  const bool served = service.run();
  if (!served) {
    // The server ended on its own: wake the waiting thread so it can finish.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return served ? 0 : 1;
}
