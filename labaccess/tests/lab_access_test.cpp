// The owner check with the fake backend and a fake HTTPS client: the token
// and profile rules, what goes out, and which answers reach the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_value.h"
#include "build_settings.h"
#include "labaccess/lab_account_access.h"
#include "labaccess/lab_owner_verification.h"
#include "platform/fake/fake_platform.h"

namespace talvo {
namespace {

using fake::FakePlatform;
using platform::HttpsOutcome;

// The URL that the host "localhost" gives; a reply must carry it as its final URL to count.
constexpr const char* kAccountURL = "https://localhost/v1/account";

std::string ownerProfile() {
  return std::string(R"({"email":")") + settings::kLabOwnerEmail + R"(","email_verified":true})";
}

// A JSON object of exactly size bytes that names the owner.
std::string paddedOwnerProfile(std::size_t size) {
  std::string body = ownerProfile();
  // The spaces go in after the opening brace, where JSON allows them, so the profile keeps its
  // meaning. size must not be below the length of the plain profile, or the unsigned subtraction
  // wraps.
  body.insert(1, size - body.size(), ' ');
  return body;
}

// The accepted rows sit on the edges of the rule: 128 characters, and the first and last of each
// allowed range with the two extra signs. The "ñ" row is refused because its UTF-8 bytes lie
// outside those ranges.
TEST(LabToken, ShapeTable) {
  const std::string max(128, 'a');
  const std::vector<std::pair<Json, bool>> cases = {
      {max, true},
      {"AZaz09_-", true},
      {std::string(129, 'a'), false},
      {"", false},
      {"head.payload.signature", false},
      {"a b", false},
      {"a+b", false},
      {"a/b", false},
      {"ab==", false},
      {"ñ", false},
      {12345, false},
      {Json::array({"abc"}), false},
      {nullptr, false},
  };
  for (const auto& [token, valid] : cases) EXPECT_EQ(TALVOLabTokenIsValid(&token), valid) << token.dump();
  // No value at all, unlike the JSON null in the table, which is a value of the wrong type.
  EXPECT_FALSE(TALVOLabTokenIsValid(nullptr)) << "a missing token";
}

TEST(LabProfile, OwnerTable) {
  std::string upper = settings::kLabOwnerEmail;
  // The cast matters because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string owner = settings::kLabOwnerEmail;
  // Both arguments are pasted in as raw JSON, so the rows bring their own quotes and can also pass
  // an array, a number or a boolean.
  auto profile = [](const std::string& email, const std::string& verified) {
    return R"({"email":)" + email + R"(,"email_verified":)" + verified + "}";
  };
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool owner;
  };
  // The escaped NUL decodes to a real zero byte, so that row fails only if the comparison goes by
  // length and does not stop at the NUL. The "not JSON" row is a full owner profile with one more
  // brace. The last two rows differ by a single byte around the size bound.
  const std::vector<Case> cases = {
      {"owner", 200, ownerProfile(), true},
      {"owner in mixed case", 200, profile("\"" + upper + "\"", "true"), true},
      {"leading space", 200, profile("\" " + owner + "\"", "true"), false},
      {"trailing space", 200, profile("\"" + owner + " \"", "true"), false},
      {"owner, an escaped NUL and more", 200, profile("\"" + owner + "\\u0000@otro.test\"", "true"), false},
      {"another account", 200, profile("\"ana@talvo.test\"", "true"), false},
      {"not verified", 200, profile("\"" + owner + "\"", "false"), false},
      {"verified as 1", 200, profile("\"" + owner + "\"", "1"), false},
      {"verified as a string", 200, profile("\"" + owner + "\"", "\"true\""), false},
      {"verified missing", 200, R"({"email":")" + owner + "\"}", false},
      {"email not a string", 200, profile("[\"" + owner + "\"]", "true"), false},
      {"email missing", 200, R"({"email_verified":true})", false},
      {"status 201", 201, ownerProfile(), false},
      {"status 302", 302, ownerProfile(), false},
      {"an array", 200, "[" + ownerProfile() + "]", false},
      {"not JSON", 200, ownerProfile() + "}", false},
      {"empty", 200, "", false},
      {"65536 bytes", 200, paddedOwnerProfile(65536), true},
      {"65537 bytes", 200, paddedOwnerProfile(65537), false},
  };
  for (const Case& c : cases) EXPECT_EQ(TALVOLabProfileIsOwner(c.body, c.status), c.owner) << c.name;
}

// The address comparison for an owner whose address has a "k": only ASCII
// letters fold, on both sides.
TEST(LabProfile, OwnerEmailTable) {
  const std::string owner = "kai@talvo.test";
  struct Case {
    std::string name;
    std::string email;
    std::string owner;
    bool same;
  };
  // The Kelvin sign takes three bytes in UTF-8, so that address has 16 bytes against the owner's
  // 14. The "JOS" row has equal lengths and differs, after ASCII folding, only in the byte 0x89
  // against 0xA9. The prefix row would pass if only the shorter length were compared.
  const std::vector<Case> cases = {
      {"the owner", owner, owner, true},
      {"mixed case", "KaI@Talvo.TEST", owner, true},
      {"an owner given in mixed case", owner, "Kai@Talvo.test", true},
      {"the Kelvin sign for the k", "\u212Aai@talvo.test", owner, false},
      {"an upper-case letter outside ASCII", "JOS\xC3\x89@talvo.test", "jos\xC3\xA9@talvo.test", false},
      {"the owner, a NUL and more", owner + std::string(1, '\0') + "@otro.test", owner, false},
      {"a prefix of the owner", "kai@talvo.tes", owner, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TALVOLabEmailIsOwner(c.email, c.owner), c.same) << c.name;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own fake platform
// and an empty list of exchanges.
class AccessFixture : public ::testing::Test {
 protected:
  FakePlatform p;
};

TEST_F(AccessFixture, InvalidTokenAnswersAtOnceWithoutARequest) {
  TALVOLabAccountAccess access(p, p.main, "localhost");
  const Json token = "head.payload.signature";
  std::vector<bool> answers;
  access.verifyToken(&token, [&](bool allowed) { answers.push_back(allowed); });
  // Checked without running the main thread's queue: the refusal comes from within verifyToken.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(p.https.exchanges.empty());
}

TEST_F(AccessFixture, RequestCarriesExactlyItsTwoHeadersAndBounds) {
  TALVOLabAccountAccess access(p, p.main, "localhost");
  const Json token = std::string(128, 'T');
  access.verifyToken(&token, [](bool) {});
  ASSERT_EQ(p.https.exchanges.size(), 1u);
  const platform::HttpsRequest& request = p.https.exchanges[0]->request;
  EXPECT_EQ(request.url, kAccountURL);
  const decltype(request.headers) expected = {{"Authorization", "Bearer " + std::string(128, 'T')},
                                              {"Accept", "application/json"}};
  EXPECT_EQ(request.headers, expected);
  // The profile bound of 65536 plus one byte.
  EXPECT_EQ(request.bodyLimit, 65537u);
  EXPECT_EQ(request.timeLimit, std::chrono::seconds(8));
}

// What the client reports, and the answer: only a completed 200 from the
// account URL itself can be yes.
TEST_F(AccessFixture, ResponseTable) {
  struct Case {
    std::string name;
    platform::HttpsResult result;
    bool allowed;
  };
  // The "another URL" row has status 200 and the owner's body, so only the comparison of the final
  // URL can refuse it.
  const std::vector<Case> cases = {
      {"owner", {HttpsOutcome::Completed, 200, kAccountURL, ownerProfile()}, true},
      {"another URL", {HttpsOutcome::Completed, 200, "https://localhost/v1/account?x", ownerProfile()}, false},
      {"redirect", {HttpsOutcome::Completed, 302, kAccountURL, ""}, false},
      {"network failure", {HttpsOutcome::Failed, 0, "", ""}, false},
      {"time limit", {HttpsOutcome::TimedOut, 0, "", ""}, false},
  };
  for (const Case& c : cases) {
    TALVOLabAccountAccess access(p, p.main, "localhost");
    const Json token = "abc";
    std::vector<bool> answers;
    access.verifyToken(&token, [&](bool allowed) { answers.push_back(allowed); });
    // The platform is shared by all rows and its list grows by one request per turn, so the last
    // index is this row's own.
    ASSERT_TRUE(p.https.reply(p.https.exchanges.size() - 1, c.result));
    EXPECT_TRUE(answers.empty()) << c.name << ": the answer comes through the main thread";
    p.main.runPending();
    EXPECT_EQ(answers, std::vector<bool>{c.allowed}) << c.name;
  }
}

// Two ways a request goes quiet: a second verifyToken abandons the first on the client, and a
// cancel makes a report stale that is already waiting for the main thread.
TEST_F(AccessFixture, CancelOrReplacementSilencesTheEarlierRequest) {
  TALVOLabAccountAccess access(p, p.main, "localhost");
  const Json token = "abc";
  int first = 0, second = 0;
  access.verifyToken(&token, [&](bool) { ++first; });
  access.verifyToken(&token, [&](bool) { ++second; });
  EXPECT_TRUE(p.https.exchanges[0]->abandoned);
  // The fake refuses to reply to an abandoned request, so nothing is posted for the first one.
  EXPECT_FALSE(p.https.reply(0, {HttpsOutcome::Completed, 200, kAccountURL, ownerProfile()}));

  // A cancel between the client's report and the post to the main thread.
  EXPECT_TRUE(p.https.replyLast(200, ownerProfile()));
  // The second report is already queued here, so only the generation test in the posted task can
  // stop it.
  access.cancel();
  p.main.runPending();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  // One step for each verifyToken, which cancels first, and one for the explicit cancel: 1, 2, 3.
  EXPECT_EQ(access.generation(), 3u);
}

// Stands in for the controller and records the scripts and lab switches it receives. Tests advance
// page to act out a new page load and clear trusted to act out leaving the home page. It records a
// switch without looking at ownerAuthorized().
class FakeController : public LabOwnerVerification::Delegate {
 public:
  Generation::Ticket labAccessPageTicket() const override { return page.ticket(); }
  bool labAccessPageCurrent(Generation::Ticket ticket) const override { return page.current(ticket) && trusted; }
  void labAccessEvaluate(const std::string& script) override { scripts.push_back(script); }
  void labAccessApplyLabEnabled(bool enabled) override { switches.push_back(enabled); }

  Generation page;
  bool trusted = true;
  std::vector<std::string> scripts;
  std::vector<bool> switches;
};

// Drives the whole path from the page's message to the script sent back: ask sends the message,
// ownerAnswers replies to the latest request and runs the queued main thread work, and answer
// builds the script expected by the page.
class Verification : public ::testing::Test {
 protected:
  // requestId is a Json, not a string, so that tests can send ids of the wrong type.
  void ask(const Json& requestId, const Json& token = "abc") {
    check->verifyLabAccount({{"type", "performanceLabAccount"}, {"requestId", requestId}, {"token", token}});
  }
  // Answers the last request with the owner's profile and settles.
  void ownerAnswers() {
    // ASSERT_TRUE returns from this helper only; the calling test records the failure and goes on.
    ASSERT_TRUE(p.https.replyLast(200, ownerProfile()));
    p.main.runPending();
  }
  // The expected text has "allowed" before "requestId", although deliver names them the other way
  // round.
  static std::string answer(const std::string& id, bool allowed) {
    return "window.TalvoLabOwnerAccess?.result?.({\"allowed\":" + std::string(allowed ? "true" : "false") +
           ",\"requestId\":\"" + id + "\"})";
  }

  FakePlatform p;
  FakeController controller;
  // Declared after the platform and the controller because it holds references to both: members
  // are destroyed in reverse order, so the check goes first.
  std::unique_ptr<LabOwnerVerification> check =
      std::make_unique<LabOwnerVerification>(p, p.main, "localhost", false, controller);
};

TEST_F(Verification, OwnerIsAuthorisedAndAnswered) {
  ask("r1");
  EXPECT_EQ(controller.switches, std::vector<bool>{false}) << "the lab is off while the question is open";
  EXPECT_EQ(check->labAccountGeneration(), 1u);
  ownerAnswers();
  EXPECT_TRUE(check->ownerAuthorized());
  EXPECT_EQ(controller.scripts, std::vector<std::string>{answer("r1", true)});

  // The dot makes the token malformed, so no reply or queue run is needed. The earlier
  // authorisation is gone as well: a new question withdraws it even if the answer is no.
  ask("r2", "bad.token");
  EXPECT_FALSE(check->ownerAuthorized());
  EXPECT_EQ(controller.scripts.back(), answer("r2", false)) << "answered at once";
}

TEST_F(Verification, RequestIdRuleLeavesEverythingAsItWas) {
  ask("first");
  ownerAnswers();
  const std::size_t exchanges = p.https.exchanges.size();
  // Too long, empty, a number, null, and a text whose 49 characters count as 98. The last shows
  // that the limit is measured in UTF-16 code units and not in characters.
  const std::vector<Json> ignored = {std::string(97, 'x'), "", 7, nullptr,
                                     // 49 characters outside the BMP: 98 UTF-16 code units.
                                     [] {
                                       std::string text;
                                       for (int i = 0; i < 49; ++i) text += "\xF0\x9F\x98\x80";
                                       return text;
                                     }()};
  for (const Json& id : ignored) ask(id);
  check->verifyLabAccount({{"type", "performanceLabAccount"}, {"token", "abc"}});
  // An ignored message must not disturb the yes already given: the generation stays at 1, and the
  // single false is the switch-off from the first question.
  EXPECT_TRUE(check->ownerAuthorized());
  EXPECT_EQ(check->labAccountGeneration(), 1u);
  EXPECT_EQ(controller.switches, std::vector<bool>{false});
  EXPECT_EQ(controller.scripts.size(), 1u);
  EXPECT_EQ(p.https.exchanges.size(), exchanges);

  // 48 characters of two code units each make exactly 96, the longest id allowed.
  std::string id96;
  for (int i = 0; i < 48; ++i) id96 += "\xF0\x9F\x98\x80";
  ask(id96);
  EXPECT_EQ(check->labAccountGeneration(), 2u) << "96 code units are accepted";
}

// Each part breaks a different condition for delivery, and none of the stale answers may send a
// script or authorise.
TEST_F(Verification, StaleAnswersAreDropped) {
  // A second request: only it is answered.
  ask("one");
  ask("two");
  EXPECT_FALSE(p.https.reply(0, {HttpsOutcome::Completed, 200, kAccountURL, ownerProfile()}));
  ownerAnswers();
  EXPECT_EQ(controller.scripts, std::vector<std::string>{answer("two", true)});

  // A navigation while the request is in flight.
  controller.scripts.clear();
  ask("three");
  // The page load advances and withdraw is called, as for a navigation; withdraw also abandons the
  // request on the client.
  controller.page.advance();
  check->withdraw();
  EXPECT_EQ(p.https.live(), 0u) << "the request is cancelled";
  p.main.runPending();
  EXPECT_TRUE(controller.scripts.empty());
  EXPECT_FALSE(check->ownerAuthorized());

  // The client's report already queued when the page moves on.
  ask("four");
  ASSERT_TRUE(p.https.replyLast(200, ownerProfile()));
  // withdraw is not called this time, so the account ticket is still current and the page ticket
  // alone must stop the answer.
  controller.page.advance();
  p.main.runPending();
  EXPECT_TRUE(controller.scripts.empty());
  EXPECT_FALSE(check->ownerAuthorized());

  // The main view left the trusted home page.
  ask("five");
  // Both tickets stay current here; only the trusted flag makes labAccessPageCurrent say no.
  controller.trusted = false;
  ownerAnswers();
  EXPECT_TRUE(controller.scripts.empty());
  EXPECT_FALSE(check->ownerAuthorized());

  // The answer arrives after the controller is gone.
  controller.trusted = true;
  ask("six");
  ASSERT_TRUE(p.https.replyLast(200, ownerProfile()));
  // The posted task outlives the check and must find its guard dead before it touches a member.
  check.reset();
  p.main.runPending();
  EXPECT_TRUE(controller.scripts.empty());
}

TEST_F(Verification, AutoStartOnlyOnceAndOnlyOnYes) {
  // Replaces the fixture's check with one that has the auto-start requested.
  check = std::make_unique<LabOwnerVerification>(p, p.main, "localhost", true, controller);
  ask("no", "bad.token");
  EXPECT_TRUE(check->autoStartRequested()) << "a no does not consume it";
  ask("yes");
  ownerAnswers();
  // The two false entries are the switch-offs from asking "no" and "yes"; the true comes from
  // delivering the yes.
  EXPECT_EQ(controller.switches, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(check->autoStartRequested());
  ask("again");
  ownerAnswers();
  // The third question adds its own switch-off and nothing more, because the auto-start was used
  // up by the first yes.
  EXPECT_EQ(controller.switches, (std::vector<bool>{false, false, true, false})) << "not switched on again";
}

}  // namespace
}  // namespace talvo
