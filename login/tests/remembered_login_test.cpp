/*
 * Checks the replies, the switch and the keyring item after load, store and forget messages,
 * mostly with tables of rows sent through one fixture. The fixture joins in-memory stores to a
 * main loop that holds replies until it is run, so send can hand over a message and return its
 * answers in one call. Rows of a table share that fixture, and each loop sets up the state its
 * rows depend on. The last test uses a real queue thread instead and records thread ids to see
 * where the work and the replies run.
 */
#include "login/remembered_login.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/json_value.h"
#include "platform/fake/test_doubles.h"
#include "platform/thread_queue.h"

namespace talvo {
namespace {

using platform::SecretStatus;
using fake::FakeDefaults;
using fake::FakeSecretStore;
using fake::InlineQueue;
using fake::InOrderMainThread;
using fake::ThreadedMainThread;

// These texts are written out again because the implementation's constants are private to its own
// source file. A change of wording there has to be repeated here.
constexpr const char* kRejected = "No se pudo guardar la contraseña en el llavero.";
constexpr const char* kStoreFailed =
    "La sesión está iniciada, pero no se pudo guardar la contraseña en el llavero.";
constexpr const char* kForgetFailed =
    "No se pudo borrar la contraseña del llavero. Inténtalo de nuevo.";
constexpr const char* kLoadFailed =
    "No se pudo acceder a la contraseña del llavero. Puedes iniciar sesión escribiéndola.";
constexpr const char* kStoredInvalid =
    "No se pudo recuperar la contraseña guardada. Vuelve a introducirla.";

// Compact JSON whose last byte is the closing brace; StoredDataChecks relies on that when it
// inserts padding before the brace.
constexpr const char* kValidItem = R"({"email":"ana@correo.es","password":"clave"})";
// Holds 26 + 26 + 10 + 3 = 65 characters, each allowed in a request id. Adding the first 31 again
// gives an id of 96, the longest allowed, and adding 32 gives 97.
const std::string kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";

// Takes a string as its unit, not a char, because one emoji is four bytes in UTF-8.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// An e-mail-looking text of exactly `units` UTF-16 code units (units >= 3).
std::string email(std::size_t units) { return std::string(units - 2, 'a') + "@b"; }

// The id is a Json value so that tests can also send a number or null where a string belongs.
Json loadMessage(Json requestId = "r1") {
  return {{"type", "credentialLoad"}, {"requestId", std::move(requestId)}};
}
Json forgetMessage() { return {{"type", "credentialForget"}, {"requestId", "r1"}}; }
// Both fields are Json values so that rows can pass wrong types. Both keys are written whatever
// the values are, so a test of a missing field has to erase it afterwards.
Json storeMessage(Json emailValue, Json passwordValue) {
  return {{"type", "credentialStore"},
          {"requestId", "r1"},
          {"email", std::move(emailValue)},
          {"password", std::move(passwordValue)}};
}

class RememberedLoginTest : public ::testing::Test {
 protected:
  // Hands one message over, runs the main loop, and returns its replies.
  std::vector<Json> send(const Json& body) {
    // Cleared first so that the result holds the answers to this message only; an empty result
    // then means that no reply was sent.
    replies.clear();
    handled =
        login.handleMessage(body, [this](Json reply) { replies.push_back(std::move(reply)); });
    // Replies are only posted by handleMessage and its job, so without this step the list would
    // still be empty.
    main.runAll();
    return replies;
  }
  bool switchOn() { return defaults.boolForKey(TALVORememberedLogin::kSwitchKey); }
  void setSwitch(bool on) { defaults.setBool(TALVORememberedLogin::kSwitchKey, on); }

  // The login keeps references to these three objects, so they are declared before it: they are
  // built first and destroyed after it.
  FakeSecretStore store;
  FakeDefaults defaults;
  InOrderMainThread main;
  TALVORememberedLogin login{store, defaults, main,
                             std::make_unique<InlineQueue>(TALVORememberedLogin::kQueueLabel)};
  std::vector<Json> replies;
  bool handled = false;
};

TEST(RememberedLoginService, NamesTheApplicationOrTheFallback) {
  EXPECT_EQ(rememberedLoginService("com.talvo.zudud111.control"),
            "com.talvo.zudud111.control.remembered-login");
  EXPECT_EQ(rememberedLoginService(""), "com.talvo.remote.remembered-login");
}

TEST_F(RememberedLoginTest, ServiceIsTheApplicationsOwn) {
  // The expected text fixes the application id in the build settings; a build with another id
  // fails here.
  EXPECT_EQ(login.service(), "com.talvo.zudud111.control.remembered-login");
}

TEST_F(RememberedLoginTest, RequestIdRule) {
  struct Row {
    const char* reason;
    Json requestId;
    bool valid;
  };
  // The bounds are tried on both sides, 96 and 97 characters, along with 1 and 0. The row with "ñ"
  // fails at that letter's first UTF-8 byte, which is outside the allowed ASCII set, and the last
  // two rows fail the string check before any length is looked at.
  const std::vector<Row> rows = {
      {"96 allowed characters", kAlphabet + kAlphabet.substr(0, 31), true},
      {"one allowed character", "Z", true},
      {"97 characters", kAlphabet + kAlphabet.substr(0, 32), false},
      {"empty", "", false},
      {"a space", "a b", false},
      {"a slash", "a/b", false},
      {"a letter outside ASCII", "añ", false},
      {"a number instead of a string", 42, false},
      {"null", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(TALVORememberedLogin::validRequestId(row.requestId), row.valid);
    // The same id also goes through a whole message. A bad id is still reported as handled and
    // differs only in getting no reply.
    std::vector<Json> answered = send(loadMessage(row.requestId));
    EXPECT_TRUE(handled);
    ASSERT_EQ(answered.size(), row.valid ? 1u : 0u);
    if (row.valid) {
      EXPECT_EQ(answered[0]["requestId"], row.requestId);
    }
  }
  // A missing id is treated like an invalid one: handled, but silent.
  Json missing = {{"type", "credentialForget"}};
  EXPECT_TRUE(send(missing).empty());
  EXPECT_TRUE(handled);
  // Even the valid loads leave the keyring alone, because nothing in this test turns the switch
  // on.
  EXPECT_EQ(store.calls(), 0);
}

TEST_F(RememberedLoginTest, OnlyCredentialTypesAreHandled) {
  // Types are compared exactly, so a capital letter is enough to make a message foreign. The array
  // row shows that a body without members is refused in the same way as one with no type.
  const std::vector<std::pair<const char*, Json>> rows = {
      {"another message type", {{"type", "fileBegin"}, {"requestId", "r1"}}},
      {"type not a string", {{"type", 1}, {"requestId", "r1"}}},
      {"no type", {{"requestId", "r1"}}},
      {"body not an object", Json::array({"credentialLoad"})},
      {"type differs in case", {{"type", "CredentialLoad"}, {"requestId", "r1"}}},
  };
  for (const auto& [reason, body] : rows) {
    SCOPED_TRACE(reason);
    EXPECT_TRUE(send(body).empty());
    EXPECT_FALSE(handled);
  }
  EXPECT_EQ(store.calls(), 0);
}

TEST_F(RememberedLoginTest, StoreFieldBounds) {
  struct Row {
    const char* reason;
    Json email;
    Json password;
    bool accepted;
  };
  // The emoji rows show that the limit counts UTF-16 units: 160 of them are 640 bytes and 160
  // characters but 320 units, which is just accepted, while 161 make 322. The NUL row gives its
  // length of 14 explicitly, since a plain literal would end at the NUL. The e-mail is refused for
  // control and format characters, while an ordinary space passes.
  const std::vector<Row> rows = {
      {"e-mail of 320 code units", email(320), "clave", true},
      {"e-mail of 321 code units", email(321), "clave", false},
      {"e-mail of 160 astral characters is 320 units", repeat("😀", 160), "clave", true},
      {"e-mail of 161 astral characters is 322 units", repeat("😀", 161), "clave", false},
      {"empty e-mail", "", "clave", false},
      {"e-mail not a string", 7, "clave", false},
      {"e-mail missing", nullptr, "clave", false},
      {"a space is no control character", "ana maría@correo.es", "clave", true},
      {"tab in the e-mail", "ana\t@correo.es", "clave", false},
      {"line break in the e-mail", "ana\n@correo.es", "clave", false},
      {"NUL in the e-mail", std::string("ana\0@correo.es", 14), "clave", false},
      {"DEL (Cc) in the e-mail", "ana\x7f@correo.es", "clave", false},
      {"U+0085 (Cc) in the e-mail", "ana\u0085@correo.es", "clave", false},
      {"zero-width space (Cf) in the e-mail", "ana\u200b@correo.es", "clave", false},
      {"byte-order mark (Cf) in the e-mail", "\ufeffana@correo.es", "clave", false},
      {"e-mail not UTF-8", "ana\xff@correo.es", "clave", false},
      {"password of 4096 code units", "ana@correo.es", std::string(4096, 'p'), true},
      {"password of 4097 code units", "ana@correo.es", std::string(4097, 'p'), false},
      {"empty password", "ana@correo.es", "", false},
      {"password not a string", "ana@correo.es", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Assigned over, not replaced by a new object, because the login holds a reference to this
    // one. The assignment also sets the call counters back to zero.
    store = FakeSecretStore();
    // A saved login and a switch that is on are put in place first, so a rejected row can show
    // that both survive and not merely that nothing was created.
    store.item = kValidItem;
    setSwitch(true);
    Json body = storeMessage(row.email, row.password);
    // Null in a row stands for an absent e-mail, so the key is removed rather than sent as null.
    if (row.email.is_null()) body.erase("email");
    std::vector<Json> answered = send(body);
    ASSERT_EQ(answered.size(), 1u);
    const Json& reply = answered[0];
    EXPECT_EQ(reply["requestId"], "r1");
    EXPECT_EQ(reply["ok"], row.accepted);
    EXPECT_EQ(reply["enabled"], row.accepted);
    if (row.accepted) {
      EXPECT_FALSE(reply.contains("message"));
      // The comparison is on the exact text, so key order and spacing of the stored JSON matter
      // too.
      EXPECT_EQ(store.item, Json({{"email", row.email}, {"password", row.password}}).dump());
    } else {
      EXPECT_EQ(reply["message"], kRejected);
      EXPECT_EQ(store.calls(), 0) << "keyring untouched";
      EXPECT_EQ(store.item, kValidItem);
      EXPECT_TRUE(switchOn()) << "switch unchanged";
    }
  }
}

TEST_F(RememberedLoginTest, PasswordComesBackUnchanged) {
  // Characters that would get an e-mail rejected are legal in a password and must survive the trip
  // through JSON and back. The string with a NUL needs its length of 3, or it would stop after the
  // first letter.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"control characters", "a\tb\nc\rd\x01\x7f"},
      {"a NUL character", std::string("a\0b", 3)},
      {"format characters", "\u200b\ufeff"},
      {"spaces only", "   "},
      {"any Unicode text", "contraseña 中文 😀 ǅ"},
      {"JSON syntax", R"("}\/{)"},
  };
  for (const auto& [reason, password] : rows) {
    SCOPED_TRACE(reason);
    // Only the first row creates the item; later rows update it, so no reset is needed between
    // them.
    ASSERT_EQ(send(storeMessage("ana@correo.es", password))[0]["ok"], true);
    std::vector<Json> loaded = send(loadMessage());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["enabled"], true);
    EXPECT_EQ(loaded[0]["email"], "ana@correo.es");
    EXPECT_EQ(loaded[0]["password"], password);
  }
}

TEST_F(RememberedLoginTest, SwitchAndReplies) {
  struct Row {
    const char* reason;
    bool switchBefore;
    std::optional<std::string> itemBefore;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*script)(FakeSecretStore&);
    Json body;
    bool ok;
    bool enabled;
    const char* message;  // nullptr: no "message"
    bool switchAfter;
    // Counts load, update, add and remove together, so a row also fails when the keyring is asked
    // too often.
    int keyringCalls;
  };
  auto none = [](FakeSecretStore&) {};
  const Json goodStore = storeMessage("ana@correo.es", "clave");
  // Creating an item takes 2 calls, an update that finds nothing and then an add; replacing one
  // takes 1. A password that cannot be serialised takes 0 yet still leaves the switch off, because
  // store turns it off before building the JSON. A rejected store never reaches that point and
  // keeps the switch either way. A failed load keeps it on, whereas a load that finds no item
  // turns it off.
  const std::vector<Row> rows = {
      {"store creates the item", false, {}, none, goodStore, true, true, nullptr, true, 2},
      {"store updates the item", true, kValidItem, none, goodStore, true, true, nullptr, true, 1},
      {"store: update fails", true, kValidItem,
       [](FakeSecretStore& s) { s.updateStatus = SecretStatus::Failure; }, goodStore, false, false,
       kStoreFailed, false, 1},
      {"store: add fails", true, {},
       [](FakeSecretStore& s) { s.addStatus = SecretStatus::Failure; }, goodStore, false, false,
       kStoreFailed, false, 2},
      {"store: password not UTF-8 cannot be serialised", true, kValidItem, none,
       storeMessage("ana@correo.es", "\xff"), false, false, kStoreFailed, false, 0},
      {"store rejected keeps the switch on", true, kValidItem, none, storeMessage("", "clave"),
       false, false, kRejected, true, 0},
      {"store rejected keeps the switch off", false, kValidItem, none, storeMessage("", "clave"),
       false, false, kRejected, false, 0},
      {"forget deletes the item", true, kValidItem, none, forgetMessage(), true, false, nullptr,
       false, 1},
      {"forget without an item", true, {}, none, forgetMessage(), true, false, nullptr, false, 1},
      {"forget fails", true, kValidItem,
       [](FakeSecretStore& s) { s.removeStatus = SecretStatus::Failure; }, forgetMessage(), false,
       false, kForgetFailed, false, 1},
      {"load with the switch off reads nothing", false, kValidItem, none, loadMessage(), true,
       false, nullptr, false, 0},
      {"load finds no item", true, {}, none, loadMessage(), true, false, nullptr, false, 1},
      {"load fails", true, kValidItem,
       [](FakeSecretStore& s) { s.loadStatus = SecretStatus::Failure; }, loadMessage(), false,
       false, kLoadFailed, true, 1},
      {"load returns the login", true, kValidItem, none, loadMessage(), true, true, nullptr, true,
       1},
      {"load of data that is no login", true, "not json", none, loadMessage(), false, false,
       kStoredInvalid, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Starting from a fresh fake drops any failure scripted by the previous row before this row's
    // script is applied.
    store = FakeSecretStore();
    store.item = row.itemBefore;
    row.script(store);
    setSwitch(row.switchBefore);
    std::vector<Json> answered = send(row.body);
    ASSERT_EQ(answered.size(), 1u);
    const Json& reply = answered[0];
    EXPECT_EQ(reply["requestId"], "r1");
    EXPECT_EQ(reply["ok"], row.ok);
    EXPECT_EQ(reply["enabled"], row.enabled);
    if (row.message) {
      EXPECT_EQ(reply["message"], row.message);
    } else {
      EXPECT_FALSE(reply.contains("message"));
    }
    // Only a successful load carries the login. A successful store is also enabled but does not
    // send the credentials back.
    EXPECT_EQ(reply.contains("email"), row.enabled && row.body["type"] == "credentialLoad");
    EXPECT_EQ(switchOn(), row.switchAfter);
    EXPECT_EQ(store.calls(), row.keyringCalls);
  }
}

TEST_F(RememberedLoginTest, StoredDataChecks) {
  const std::string item = kValidItem;
  // Spaces before the closing brace are legal JSON, so the text grows without changing its
  // meaning. The item is 44 bytes: 43 without the brace, plus 32724 spaces, plus the brace, make
  // 32768.
  const std::string padded32768 =
      item.substr(0, item.size() - 1) + std::string(32768 - item.size(), ' ') + "}";
  // One trailing space keeps the JSON valid, so only the size check can refuse it. That is why its
  // row expects the load message and not the one for invalid data.
  const std::string padded32769 = padded32768 + " ";
  struct Row {
    const char* reason;
    std::string data;
    const char* message;  // nullptr: the login is returned
  };
  // Length limits are applied again to what the keyring returns, with the same edges as when
  // storing, but a tab in the e-mail is let through. Missing, empty or wrongly typed fields and
  // text that does not parse all end in the same message.
  const std::vector<Row> rows = {
      {"32768 bytes are read", padded32768, nullptr},
      {"32769 bytes are too many", padded32769, kLoadFailed},
      {"e-mail of 320 code units", Json({{"email", email(320)}, {"password", "x"}}).dump(),
       nullptr},
      {"e-mail of 321 code units", Json({{"email", email(321)}, {"password", "x"}}).dump(),
       kStoredInvalid},
      {"password of 4096 code units",
       Json({{"email", "a@b"}, {"password", std::string(4096, 'x')}}).dump(), nullptr},
      {"password of 4097 code units",
       Json({{"email", "a@b"}, {"password", std::string(4097, 'x')}}).dump(), kStoredInvalid},
      {"the control-character rule is not applied on load",
       Json({{"email", "a\t@b"}, {"password", "x"}}).dump(), nullptr},
      {"password missing", R"({"email":"a@b"})", kStoredInvalid},
      {"empty e-mail", R"({"email":"","password":"x"})", kStoredInvalid},
      {"password not a string", R"({"email":"a@b","password":5})", kStoredInvalid},
      {"an array", R"(["a@b","x"])", kStoredInvalid},
      {"not JSON", "{\"email\":", kStoredInvalid},
      {"not UTF-8", "{\"email\":\"a\xff\",\"password\":\"x\"}", kStoredInvalid},
      {"empty data", "", kStoredInvalid},
  };
  // Guards the padding arithmetic; if it were off, the two size rows would no longer test the
  // edge.
  ASSERT_EQ(padded32768.size(), 32768u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Load does not write to the item, and each row sets item and switch anew, so the fake is not
    // reset here.
    store.item = row.data;
    setSwitch(true);
    std::vector<Json> answered = send(loadMessage());
    ASSERT_EQ(answered.size(), 1u);
    const Json& reply = answered[0];
    EXPECT_EQ(reply["ok"], row.message == nullptr);
    EXPECT_EQ(reply["enabled"], row.message == nullptr);
    if (row.message) {
      EXPECT_EQ(reply["message"], row.message);
      EXPECT_FALSE(reply.contains("email"));
      EXPECT_FALSE(reply.contains("password"));
    } else {
      // The expected e-mail is read from the row's own data, which serves padded and generated
      // items alike.
      EXPECT_EQ(reply["email"], parseJson(row.data)->at("email"));
    }
    EXPECT_TRUE(switchOn()) << "a load that is no not-found keeps the switch";
  }
}

TEST_F(RememberedLoginTest, SecondStoreReplacesTheSecretAndKeepsTheLabel) {
  send(storeMessage("ana@correo.es", "uno"));
  EXPECT_EQ(store.label, TALVORememberedLogin::kLabel);
  // Stands for a label changed outside the program. If the second store added the item again, it
  // would write the default label over this one.
  store.label = "renamed by the user";
  send(storeMessage("eva@correo.es", "dos"));
  // The one add comes from the first store; the second finds the item and only updates it.
  EXPECT_EQ(store.adds, 1);
  EXPECT_EQ(store.label, "renamed by the user");
  EXPECT_EQ(store.item, R"({"email":"eva@correo.es","password":"dos"})");
}

TEST_F(RememberedLoginTest, StoreWhoseSwitchCannotBeKeptIsAFailure) {
  // The keyring accepts the item here, so the failure can come only from the switch. Comparing the
  // whole reply also shows that it has no further fields.
  defaults.failWrites = true;
  EXPECT_EQ(send(storeMessage("ana@correo.es", "clave"))[0],
            Json({{"requestId", "r1"},
                  {"ok", false},
                  {"enabled", false},
                  {"message", "La sesión está iniciada, pero no se pudo guardar la contraseña en el llavero."}}))
      << "a login that the next start would never load is not reported as remembered";
}

TEST_F(RememberedLoginTest, LoadAfterOutsideRemovalTurnsTheSwitchOff) {
  send(storeMessage("ana@correo.es", "clave"));
  // Removes the item without going through the login, so the switch is still on when the first
  // load runs.
  store.item.reset();
  EXPECT_EQ(send(loadMessage())[0], Json({{"requestId", "r1"}, {"ok", true}, {"enabled", false}}));
  send(loadMessage());
  // The first load finds nothing and turns the switch off; the second stops at the switch. Storing
  // does not read the item, so it adds nothing to this count.
  EXPECT_EQ(store.loads, 1) << "the second load does not read the keyring";
}

TEST_F(RememberedLoginTest, CompletionNeverRunsBeforeHandleMessageReturns) {
  // A reply can start in two places, at the end of a queued job or directly in handleMessage when
  // a store is rejected. Both must wait for the main loop, so callers can rely on one order of
  // events.
  const std::vector<std::pair<const char*, Json>> rows = {
      {"a queued job", loadMessage()},
      {"a store rejected at once", storeMessage("", "clave")},
  };
  for (const auto& [reason, body] : rows) {
    SCOPED_TRACE(reason);
    int calls = 0;
    EXPECT_TRUE(login.handleMessage(body, [&](Json) { ++calls; }));
    // The job may already be done at this point; only its reply is still waiting.
    EXPECT_EQ(calls, 0);
    main.runAll();
    EXPECT_EQ(calls, 1);
  }
}

// Records which thread touches the keyring and the switch.
class ThreadRecordingStore final : public platform::SecretStore, public platform::Defaults {
 public:
  // NotFound makes load go on to clear the switch, so that write is recorded as well.
  SecretStatus load(std::string&) override { return record(SecretStatus::NotFound); }
  // NotFound sends store on to add, so one store message exercises both keyring calls.
  SecretStatus update(const std::string&) override { return record(SecretStatus::NotFound); }
  SecretStatus add(const std::string&, const std::string&) override {
    return record(SecretStatus::Success);
  }
  SecretStatus remove() override { return record(SecretStatus::Success); }
  // Must be true, or load would return before it touched the keyring.
  bool boolForKey(const std::string&) override { return record(true); }
  bool setBool(const std::string&, bool) override {
    // The value passed is irrelevant; the call is made to note the thread.
    record(0);
    return true;
  }

  // Has no lock: the test expects a single thread to write it and reads it only after the login
  // has been destroyed.
  std::vector<std::thread::id> threads;

 private:
  template <typename T>
  T record(T value) {
    threads.push_back(std::this_thread::get_id());
    return value;
  }
};

TEST(RememberedLoginThreads, KeyringAndSwitchRunOnTheQueueAndRepliesOnMain) {
  ThreadRecordingStore recorder;
  ThreadedMainThread main;
  std::vector<std::string> order;
  std::vector<std::thread::id> replyThreads;
  {
    // The recorder is passed twice because it plays both the keyring and the settings. The
    // enclosing block ends the login's life before the recorded threads are read.
    TALVORememberedLogin login(recorder, recorder, main,
                               std::make_unique<platform::ThreadQueue>(
                                   TALVORememberedLogin::kQueueLabel));
    auto completion = [&](Json reply) {
      order.push_back(reply["requestId"]);
      replyThreads.push_back(std::this_thread::get_id());
    };
    Json store = storeMessage("ana@correo.es", "clave");
    // The ids differ so that the replies can be told apart and their order checked against the
    // order of sending.
    store["requestId"] = "a";
    Json load = loadMessage("b");
    Json forget = forgetMessage();
    forget["requestId"] = "c";
    for (const Json& body : {store, load, forget}) login.handleMessage(body, completion);
    // One call for each of the three messages. The completions run here on the test's thread,
    // which is why the two vectors they fill need no lock.
    for (int i = 0; i < 3; ++i) main.runOne();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  for (std::thread::id id : replyThreads) EXPECT_EQ(id, std::this_thread::get_id());
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(recorder.threads.empty());
  for (std::thread::id id : recorder.threads) {
    // Every access must share the first one's thread, and that thread must not be the test's own,
    // which plays the main thread.
    EXPECT_EQ(id, recorder.threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace talvo
