#include "devservice/service.h"

#include "devservice/accounts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace talvo::devservice {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";
constexpr std::size_t kMaxBody = 1 << 20;

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return text.str();
}

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, const Json& value) {
  res.set_content(jsonText(value), kJson);
}

// A request body that must be one JSON object; answers 400 otherwise.
std::optional<Json> objectBody(const httplib::Request& req, httplib::Response& res) {
  Json value = Json::parse(req.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    res.status = 400;
    res.set_content("Se esperaba un objeto JSON.\n", "text/plain; charset=utf-8");
    return std::nullopt;
  }
  return value;
}

// Where the e2e-redirect token's answer points.
constexpr const char* kAccountMoved = "/v1/account-moved";

bool isTestPath(const std::string& path) { return path.rfind("/e2e/", 0) == 0; }

}  // namespace

void E2eRecord::addReport(Json report) {
  std::lock_guard lock(mutex_);
  report["seq"] = ++reportCount_;
  reports_.push_back(std::move(report));
}

Json E2eRecord::reports() const {
  std::lock_guard lock(mutex_);
  return Json(reports_);
}

void E2eRecord::clearReports() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

void E2eRecord::addRequest(const std::string& method, const std::string& target, int status) {
  std::lock_guard lock(mutex_);
  requests_.push_back({{"method", method}, {"target", target}, {"status", status}});
}

Json E2eRecord::requests() const {
  std::lock_guard lock(mutex_);
  return Json(requests_);
}

void E2eRecord::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void E2eRecord::addCommand(Json command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(command));
}

Json E2eRecord::takeCommands() {
  std::lock_guard lock(mutex_);
  Json taken(std::move(commands_));
  commands_.clear();
  return taken;
}

DevService::DevService(const CertificateFiles& files, ServiceOptions options)
    : server_(files.certificate.c_str(), files.key.c_str()), options_(std::move(options)) {
  server_.set_payload_max_length(kMaxBody);
  addPageRoutes();
  addAccountRoutes(server_, std::make_shared<DevAccounts>(developmentAccounts()));
  if (options_.e2e) addTestRoutes();
  if (options_.e2e || options_.logRequests) {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
  }
}

void DevService::logRequest(const httplib::Request& req, const httplib::Response& res) {
  if (options_.e2e && !isTestPath(req.path)) record_.addRequest(req.method, req.target, res.status);
  if (options_.logRequests) {
    // One call per line keeps lines from the worker threads whole.
    std::printf("talvo-devservice: %s %s %d\n", req.method.c_str(), req.target.c_str(), res.status);
    std::fflush(stdout);
  }
}

bool writeReadyFile(const fs::path& path, int port, std::string& error) {
  return writeFileAtomically(path, std::to_string(port) + "\n", 0644, error);
}

int DevService::bind(const std::string& address, int port, std::string& error) {
  if (!server_.is_valid()) {
    error = "could not load the certificate or the key";
    return -1;
  }
  const int bound = port == 0 ? server_.bind_to_any_port(address)
                              : (server_.bind_to_port(address, port) ? port : -1);
  if (bound < 0) error = "could not listen on " + address + ":" + std::to_string(port);
  return bound;
}

bool DevService::run() { return server_.listen_after_bind(); }

void DevService::stop() { server_.stop(); }

void DevService::addPageRoutes() {
  auto page = [this](const char* file) {
    return [this, file](const httplib::Request&, httplib::Response& res) {
      std::optional<std::string> text = readFile(options_.wwwDir / file);
      if (!text) {
        res.status = 500;
        res.set_content("Missing page " + std::string(file) + ".\n", "text/plain; charset=utf-8");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(*text, kHtml);
    };
  };
  server_.Get("/trial/1.1.1/preview", page("preview.html"));
  server_.Get("/trial/1.1.1/preview/", page("preview.html"));
  server_.Get("/ayuda", page("ayuda.html"));

  // One flat folder of page files; the pattern admits no path separators.
  server_.Get(R"(/static/([A-Za-z0-9_-]+)\.(js|css))", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
    const std::string name = req.matches[1].str() + "." + req.matches[2].str();
    std::optional<std::string> text = readFile(options_.wwwDir / "static" / name);
    if (!text) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(*text, req.matches[2] == "js" ? "text/javascript; charset=utf-8"
                                                  : "text/css; charset=utf-8");
  });
}

// The account endpoint as the end-to-end tests need it. Every request to it
// is reported with its headers ("account-request"); these bearer tokens get
// fixed answers, any other goes on to the sign-in's own route:
//   e2e-owner            the lab owner's verified profile
//   e2e-other            another account's verified profile
//   e2e-unverified       the owner's address, "email_verified": false
//   e2e-verified-number  the owner's address, "email_verified": 1
//   e2e-redirect         302 to kAccountMoved, which would answer the owner's
//                        profile and reports what reached it ("account-moved")
//   e2e-silent           200 whose body trickles one space every two seconds
//                        for a minute, or until the client goes
//   e2e-big              the owner's profile padded to 65,537 bytes
//   e2e-fits             the owner's profile padded to 65,536 bytes
//   e2e-huge             the owner's profile padded to 10 MiB
//   e2e-closed           headers for a 1,000-byte body, then the connection closes
//   e2e-hanging          200 and then nothing for a minute, or until the client goes
httplib::Server::HandlerResponse DevService::accountTestAnswer(const httplib::Request& req, httplib::Response& res) {
  using httplib::Server;
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds the connection's addresses as pseudo-headers.
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      headers[name] = value;
    }
  }
  const std::string owner = TALVO_DEVSERVICE_OWNER_EMAIL;
  const Json ownerProfile = {{"email", owner}, {"email_verified", true}};
  if (req.path == kAccountMoved) {
    record_.addReport({{"kind", "account-moved"}, {"headers", headers}});
    sendJson(res, ownerProfile);
    return Server::HandlerResponse::Handled;
  }
  record_.addReport({{"kind", "account-request"}, {"headers", headers}});
  const std::string token = bearerToken(req);
  auto padded = [&](std::size_t size) {
    std::string body = jsonText(ownerProfile);
    body.insert(1, size - body.size(), ' ');
    return body;
  };
  if (token == "e2e-owner") {
    sendJson(res, ownerProfile);
  } else if (token == "e2e-other") {
    sendJson(res, {{"email", "ana@talvo.test"}, {"email_verified", true}});
  } else if (token == "e2e-unverified") {
    sendJson(res, {{"email", owner}, {"email_verified", false}});
  } else if (token == "e2e-verified-number") {
    sendJson(res, {{"email", owner}, {"email_verified", 1}});
  } else if (token == "e2e-redirect") {
    res.set_redirect(kAccountMoved);
  } else if (token == "e2e-silent") {
    res.set_chunked_content_provider(kJson, [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 30 || !sink.is_writable()) return false;
      std::this_thread::sleep_for(std::chrono::seconds(offset == 0 ? 0 : 2));
      return sink.write(" ", 1);
    });
  } else if (token == "e2e-big" || token == "e2e-fits") {
    res.set_content(padded(token == "e2e-big" ? 65537 : 65536), kJson);
  } else if (token == "e2e-huge") {
    res.set_content(padded(std::size_t{10} << 20), kJson);
  } else if (token == "e2e-closed") {
    res.set_content_provider(1000, kJson, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (token == "e2e-hanging") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    res.set_chunked_content_provider(kJson, [until](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.is_writable() && std::chrono::steady_clock::now() < until;
    });
  } else {
    return Server::HandlerResponse::Unhandled;
  }
  return Server::HandlerResponse::Handled;
}

void DevService::addTestRoutes() {
  // The home page on a slow or redirecting server, as a test asks for it in
  // the query: "e2e-delay" milliseconds (at most ten seconds) before the
  // answer, "e2e-redirect" to a path of this server instead of the page.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/account" || req.path == kAccountMoved) return accountTestAnswer(req, res);
    if (req.path.rfind("/trial/1.1.1/preview", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    if (req.has_param("e2e-delay")) {
      const long delay = std::strtol(req.get_param_value("e2e-delay").c_str(), nullptr, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(delay, 0L, 10000L)));
    }
    const std::string target = req.get_param_value("e2e-redirect");
    if (target.empty() || target[0] != '/' || target.rfind("//", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    res.set_redirect(target);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The test hooks that pages load; the pattern admits no path separators.
  server_.Get(R"(/e2e/([A-Za-z0-9_-]+\.js))", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> text = readFile(options_.wwwDir / "e2e" / req.matches[1].str());
    if (!text) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(*text, "text/javascript; charset=utf-8");
  });
  server_.Post("/e2e/report", [this](const httplib::Request& req, httplib::Response& res) {
    if (std::optional<Json> report = objectBody(req, res)) {
      record_.addReport(std::move(*report));
      res.status = 204;
    }
  });
  server_.Get("/e2e/reports", [this](const httplib::Request&, httplib::Response& res) {
    sendJson(res, record_.reports());
  });
  server_.Delete("/e2e/reports", [this](const httplib::Request&, httplib::Response& res) {
    record_.clearReports();
    res.status = 204;
  });
  server_.Get("/e2e/requests", [this](const httplib::Request&, httplib::Response& res) {
    sendJson(res, record_.requests());
  });
  server_.Delete("/e2e/requests", [this](const httplib::Request&, httplib::Response& res) {
    record_.clearRequests();
    res.status = 204;
  });
  server_.Post("/e2e/commands", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> command = objectBody(req, res);
    if (!command) return;
    if (!command->contains("action") || !(*command)["action"].is_string()) {
      res.status = 400;
      res.set_content("Falta \"action\".\n", "text/plain; charset=utf-8");
      return;
    }
    record_.addCommand(std::move(*command));
    res.status = 204;
  });
  server_.Post("/e2e/commands/take", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    sendJson(res, record_.takeCommands());
  });
}

}  // namespace talvo::devservice
