/*
 * Drives the session and account routes through a real HTTP client and server, and checks the
 * development account list directly. Each route test gets its own server with two accounts and an
 * empty token map, so no session carries over between tests. The server listens on a second thread
 * while the test thread sends requests and reads statuses and bodies.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "devservice/accounts.h"

namespace talvo::devservice {
namespace {

using nlohmann::json;

// The routes on a plain loopback server (TLS is the service's business, not
// the routes').
class AccountRoutesTest : public ::testing::Test {
 protected:
  // Binds before the thread starts, because the client needs the port the system picked. A failed
  // bind ends the set-up at the assertion, with neither thread nor client made.
  void SetUp() override {
    addAccountRoutes(server_, std::make_shared<DevAccounts>(std::vector<DevAccount>{
                                  {"ana@talvo.test", "Ana-clave 1"}, {"luis@talvo.test", "Luis-clave 2"}}));
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  // stop() makes the listening call return so that join() can finish; destroying a thread not yet
  // joined would terminate the program. The joinable() test covers a set-up that ended before the
  // thread was started.
  void TearDown() override {
    client_.reset();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Takes the raw body, not fields, so that a test can send incomplete or malformed text.
  httplib::Result signIn(const std::string& body) { return client_->Post("/v1/session", body, "application/json"); }
  // Adds the "Bearer " prefix itself; a test of a bare token has to call the client directly.
  httplib::Result signOut(const std::string& token) {
    return client_->Delete("/v1/session", {{"Authorization", "Bearer " + token}});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

// Separates the two kinds of refusal: 401 for a complete request that matches no account, 400 for
// one without two string members. The mixed-case row expects the stored spelling back, not the one
// that was sent.
TEST_F(AccountRoutesTest, SignInAnswersOnlyTheRightPassword) {
  struct Row {
    const char* reason;
    const char* body;
    int status;
    const char* email;  // the answer's e-mail when signed in
  };
  const Row rows[] = {
      {"a development account", R"({"email":"ana@talvo.test","password":"Ana-clave 1"})", 200, "ana@talvo.test"},
      {"the e-mail in another case", R"({"email":"LUIS@Talvo.Test","password":"Luis-clave 2"})", 200,
       "luis@talvo.test"},
      {"another account's password", R"({"email":"ana@talvo.test","password":"Luis-clave 2"})", 401, nullptr},
      {"the password in another case", R"({"email":"ana@talvo.test","password":"ana-clave 1"})", 401, nullptr},
      {"the password with a trailing space", R"({"email":"ana@talvo.test","password":"Ana-clave 1 "})", 401,
       nullptr},
      {"an unknown account", R"({"email":"nadie@talvo.test","password":"Ana-clave 1"})", 401, nullptr},
      {"no password", R"({"email":"ana@talvo.test"})", 400, nullptr},
      {"a password that is not a string", R"({"email":"ana@talvo.test","password":1})", 400, nullptr},
      {"not JSON", "email=ana@talvo.test", 400, nullptr},
  };
  // Collects tokens across rows, since two successful sign-ins must not share one.
  std::set<std::string> tokens;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto res = signIn(row.body);
    // Without a response the result must not be dereferenced, so this has to stop the test.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json answer = json::parse(res->body);
    // A null e-mail marks a row that must be refused; its answer has an error text and no token.
    if (!row.email) {
      EXPECT_TRUE(answer["error"].is_string());
      EXPECT_FALSE(answer.contains("token"));
      continue;
    }
    EXPECT_EQ(answer["email"], row.email);
    const std::string token = answer["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(tokens.insert(token).second) << "tokens are never reused";
  }
}

// Opens two sessions for the same account and ends the first, then shows after several failed
// attempts that the second can still be ended.
TEST_F(AccountRoutesTest, SignOutEndsThatSessionOnly) {
  const std::string first = json::parse(signIn(R"({"email":"ana@talvo.test","password":"Ana-clave 1"})")->body)["token"];
  const std::string second = json::parse(signIn(R"({"email":"ana@talvo.test","password":"Ana-clave 1"})")->body)["token"];
  EXPECT_EQ(signOut(first)->status, 204);
  EXPECT_EQ(signOut(first)->status, 401) << "already ended";
  std::string unknown = second;
  // Changes the first digit to another hex digit, so the token keeps its valid shape and is
  // refused only because it is not in the map.
  unknown[0] = unknown[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(signOut(unknown)->status, 401) << "a token that was never issued";
  EXPECT_EQ(client_->Delete("/v1/session", {{"Authorization", second}})->status, 401) << "without \"Bearer \"";
  EXPECT_EQ(signOut(second)->status, 204);
}

// Follows one session from sign-in to sign-out, reading the profile before and after.
TEST_F(AccountRoutesTest, AccountAnswersTheProfileOfALiveSession) {
  const std::string token = json::parse(signIn(R"({"email":"LUIS@talvo.test","password":"Luis-clave 2"})")->body)["token"];
  // Takes the whole header value, so that the prefix can be left out as well.
  auto profile = [&](const std::string& header) { return client_->Get("/v1/account", {{"Authorization", header}}); };
  auto res = profile("Bearer " + token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json({{"email", "luis@talvo.test"}, {"email_verified", true}}));
  EXPECT_EQ(profile(token)->status, 401) << "without \"Bearer \"";
  // One digit too many: the token is looked up whole, so a valid beginning is not enough.
  EXPECT_EQ(profile("Bearer " + token + "0")->status, 401) << "a token that was never issued";
  ASSERT_EQ(signOut(token)->status, 204);
  EXPECT_EQ(profile("Bearer " + token)->status, 401) << "an ended session";
}

// Sign-in lowers only the typed address, so a stored capital letter would lock that account out.
TEST(DevelopmentAccounts, AreLowerCaseAndIncludeTheLabOwner) {
  const std::vector<DevAccount> accounts = developmentAccounts();
  std::set<std::string> emails;
  for (const DevAccount& account : accounts) {
    EXPECT_EQ(account.email.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << account.email;
    EXPECT_FALSE(account.password.empty());
    emails.insert(account.email);
  }
  // A repeated address would make the set smaller than the list, for example 2 against 3 if the
  // owner's address equalled an ordinary one.
  EXPECT_EQ(emails.size(), accounts.size());
  EXPECT_TRUE(emails.count(TALVO_DEVSERVICE_OWNER_EMAIL));
}

}  // namespace
}  // namespace talvo::devservice
