// The local development service: an HTTPS stand-in for the hosted service. It
// serves the home page and its static files, a help page, and in test mode the
// end-to-end endpoints through which pages report what they saw and take
// commands from a test.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/certificate.h"

namespace talvo::devservice {

using Json = nlohmann::json;

// What tests read back: page reports, the log of served requests, and commands
// waiting for the page.
// Threads: handlers call it from the HTTP server's worker threads; the object
// owns its state and guards all of it with its one mutex.
class E2eRecord {
 public:
  // Stores a report object, numbering it in arrival order ("seq", from 1).
  void addReport(Json report);
  Json reports() const;
  void clearReports();

  // One served request ("GET", "/trial/1.1.1/preview?x=1", 200).
  void addRequest(const std::string& method, const std::string& target, int status);
  Json requests() const;
  void clearRequests();

  void addCommand(Json command);
  // Every waiting command, oldest first; the queue is left empty.
  Json takeCommands();

 private:
  mutable std::mutex mutex_;
  std::vector<Json> reports_;
  std::size_t reportCount_ = 0;
  std::vector<Json> requests_;
  std::vector<Json> commands_;
};

// Tells whoever started the service that it serves: writes the bound port and
// a newline to path, atomically (see writeFileAtomically), so that a starter
// polling for the file reads the whole port. False with a message otherwise.
bool writeReadyFile(const std::filesystem::path& path, int port, std::string& error);

struct ServiceOptions {
  std::filesystem::path wwwDir;  // the page files (preview.html, ayuda.html, static files)
  bool e2e = false;              // serve the /e2e/ endpoints and record requests for them
  bool logRequests = false;      // print one line per served request to standard output
};

// Threads: construct, bind and stop from any one thread; run() blocks the
// calling thread while the server's worker threads answer requests. stop() may
// come from another thread.
class DevService {
 public:
  DevService(const CertificateFiles& files, ServiceOptions options);
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds the address; port 0 picks a free port. Returns the bound port, or -1
  // with a message.
  int bind(const std::string& address, int port, std::string& error);
  // Serves until stop(); false when the server could not run.
  bool run();
  void stop();

 private:
  void addPageRoutes();
  void addTestRoutes();
  httplib::Server::HandlerResponse accountTestAnswer(const httplib::Request& req, httplib::Response& res);
  void logRequest(const httplib::Request& req, const httplib::Response& res);

  httplib::SSLServer server_;
  ServiceOptions options_;
  E2eRecord record_;
};

}  // namespace talvo::devservice
