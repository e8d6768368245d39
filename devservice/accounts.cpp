/*
 * Issues random bearer tokens to a fixed list of accounts and serves sign-in, sign-out and profile
 * over HTTP. The routes check the request and turn outcomes into statuses, while DevAccounts does
 * the matching and holds the tokens. A token enters the map at sign-in, is looked up for the
 * profile and leaves at sign-out. Tokens have no expiry and live only in memory, so they end with
 * the object.
 */
#include "devservice/accounts.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace talvo::devservice {
namespace {

using Json = nlohmann::json;

constexpr const char* kJson = "application/json";

// Changes only A to Z, whatever the locale; the bytes of non-ASCII UTF-8 letters pass through
// unchanged.
std::string asciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return text;
}

// Writes 32 random bytes as 64 hex digits, high half first: the byte 0x3a becomes "3a". Empty when
// OpenSSL has no random bytes to give, so that no predictable token is issued.
std::optional<std::string> randomToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Answers can carry a token or an e-mail, so no cache may keep them.
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), kJson);
}

}  // namespace

std::string bearerToken(const httplib::Request& req) {
  static constexpr std::string_view kPrefix = "Bearer ";
  const std::string header = req.get_header_value("Authorization");
  // The prefix is matched exactly, with its case and its one space. A missing or shorter header
  // differs from it too and gives the empty token.
  if (header.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return header.substr(kPrefix.size());
}

std::vector<DevAccount> developmentAccounts() {
  return {
      {"ana@talvo.test", "Ana-clave 1"},
      {"luis@talvo.test", "Luis-clave 2"},
      {asciiLower(TALVO_DEVSERVICE_OWNER_EMAIL), "propietario-clave"},
  };
}

DevAccounts::DevAccounts(std::vector<DevAccount> accounts) : accounts_(std::move(accounts)) {}

// Lowers only the address it is given, so the stored ones must already be lower case; the password
// is compared as it is. The session is written only on SignedIn.
DevAccounts::Outcome DevAccounts::signIn(const std::string& email, const std::string& password,
                                         Session& session) {
  const std::string wanted = asciiLower(email);
  auto account = std::find_if(accounts_.begin(), accounts_.end(), [&](const DevAccount& a) {
    return a.email == wanted && a.password == password;
  });
  if (account == accounts_.end()) return Outcome::Refused;
  std::optional<std::string> token = randomToken();
  if (!token) return Outcome::Failed;
  // The accounts never change after construction, so the search above needs no lock; only the
  // token map does.
  std::lock_guard lock(mutex_);
  // Earlier tokens of the same account stay valid, so one account can have several sessions.
  tokens_[*token] = account->email;
  session = {*token, account->email};
  return Outcome::SignedIn;
}

bool DevAccounts::signOut(const std::string& token) {
  std::lock_guard lock(mutex_);
  return tokens_.erase(token) == 1;
}

// Returns a copy made under the lock, so a sign-out on another thread cannot invalidate it.
std::string DevAccounts::emailFor(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  return found == tokens_.end() ? std::string() : found->second;
}

void addAccountRoutes(httplib::Server& server, std::shared_ptr<DevAccounts> accounts) {
  // Each route holds its own reference to the accounts, which keeps them alive as long as the
  // server has its handlers.
  server.Post("/v1/session", [accounts](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so ends in the 400 below.
    const Json body = Json::parse(req.body, nullptr, false);
    // contains() must come before each []: on a const object, reading a key that is absent is
    // undefined.
    const bool complete = body.is_object() && body.contains("email") && body["email"].is_string() &&
                          body.contains("password") && body["password"].is_string();
    if (!complete) {
      answer(res, 400, {{"error", "Faltan el correo o la contraseña."}});
      return;
    }
    DevAccounts::Session session;
    switch (accounts->signIn(body["email"].get<std::string>(), body["password"].get<std::string>(), session)) {
      case DevAccounts::Outcome::SignedIn:
        answer(res, 200, {{"token", session.token}, {"email", session.email}});
        break;
      case DevAccounts::Outcome::Refused:
        answer(res, 401, {{"error", "Correo o contraseña incorrectos."}});
        break;
      case DevAccounts::Outcome::Failed:
        answer(res, 503, {{"error", "No se pudo iniciar la sesión. Inténtalo de nuevo."}});
        break;
    }
  });
  server.Delete("/v1/session", [accounts](const httplib::Request& req, httplib::Response& res) {
    if (!accounts->signOut(bearerToken(req))) {
      answer(res, 401, {{"error", "La sesión no existe."}});
      return;
    }
    res.status = 204;
  });
  server.Get("/v1/account", [accounts](const httplib::Request& req, httplib::Response& res) {
    // A header without the prefix arrives as the empty token, which has no entry, and so gets the
    // same 401 as an unknown one.
    const std::string email = accounts->emailFor(bearerToken(req));
    if (email.empty()) {
      answer(res, 401, {{"error", "La sesión no existe."}});
      return;
    }
    answer(res, 200, {{"email", email}, {"email_verified", true}});
  });
}

}  // namespace talvo::devservice
