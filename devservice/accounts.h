// Sign-in for the development service: a few fixed development accounts and
// the bearer tokens issued to them. POST /v1/session {"email", "password"}
// answers {"token", "email"} (the token is 64 hex digits, a shape the
// application's account check accepts); DELETE /v1/session with
// "Authorization: Bearer <token>" ends that session. GET /v1/account with that
// header answers the session's profile {"email", "email_verified": true}.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvo::devservice {

struct DevAccount {
  std::string email;  // lower case
  std::string password;
};

// The development accounts: two ordinary ones and the lab owner (whose
// address is the build's lab owner e-mail).
std::vector<DevAccount> developmentAccounts();

// Threads: the HTTP server's worker threads call it concurrently; the object
// owns its accounts (fixed at construction) and its tokens, which its one
// mutex guards.
class DevAccounts {
 public:
  explicit DevAccounts(std::vector<DevAccount> accounts);

  struct Session {
    std::string token;
    std::string email;  // the account's own spelling
  };
  enum class Outcome { SignedIn, Refused, Failed };

  // Refused when no account has this e-mail (compared in ASCII lower case)
  // and password; Failed when no random bytes could be had for the token.
  Outcome signIn(const std::string& email, const std::string& password, Session& session);
  // Forgets an issued token; false when it was not issued or already ended.
  bool signOut(const std::string& token);
  // The e-mail of the account an issued, unended token belongs to, or empty.
  std::string emailFor(const std::string& token);

 private:
  const std::vector<DevAccount> accounts_;
  std::mutex mutex_;
  std::map<std::string, std::string> tokens_;  // token -> e-mail
};

// The token of an "Authorization: Bearer <token>" header, or empty.
std::string bearerToken(const httplib::Request& req);

// Adds the /v1/session and /v1/account routes to the server; the routes share the accounts.
void addAccountRoutes(httplib::Server& server, std::shared_ptr<DevAccounts> accounts);

}  // namespace talvo::devservice
