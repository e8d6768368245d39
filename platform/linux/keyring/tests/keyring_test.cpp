// The keyring backend against a real gnome-keyring daemon. keyring_e2e.sh
// runs each suite in its own sealed environment (temporary HOME and XDG
// folders, a private D-Bus session): Keyring and KeyFile with an unlocked
// daemon, LockedKeyring after locking its collection, FrozenKeyring with the
// daemon stopped by SIGSTOP, NoDefaultCollection with a daemon that has no
// keyring, NoKeyring without a reachable session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_value.h"
#include "login/remembered_login.h"
#include "platform/fake/test_doubles.h"
#include "platform/linux/keyring/keyfile_defaults.h"
#include "platform/linux/keyring/libsecret_store.h"
#include "platform/thread_queue.h"

namespace talvo::platform::glib {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "com.talvo.zudud111.control.remembered-login";
// The remembered login's item.
const SecretItemId kItem{kService, TALVORememberedLogin::kAccount};
constexpr const char* kLabel = "TALVO · Contraseña recordada";
// The bound plus room for a slow machine: a call may not wait much past it.
constexpr auto kBound = std::chrono::milliseconds(LibsecretStore::kCallTimeoutMs + 2000);

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  g_autofree gchar* out = nullptr;
  ToolRun result;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &result.status, &error)) {
    ADD_FAILURE() << error->message;
    return result;
  }
  result.out = out ? out : "";
  return result;
}

// The items secret-tool sees for the login's attributes: their labels and secrets.
struct Listing {
  std::vector<std::string> labels;
  std::vector<std::string> secrets;
};

Listing listItems() {
  ToolRun r =
      runTool({"secret-tool", "search", "--all", "service", kService, "account", "primary-login"});
  Listing listing;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("label = ", 0) == 0) listing.labels.push_back(line.substr(8));
    if (line.rfind("secret = ", 0) == 0) listing.secrets.push_back(line.substr(9));
  }
  return listing;
}

// Stores an item for the login's attributes as another client would.
bool storeWithSecretTool(const char* label, const char* secret) {
  std::string labelOption = std::string("--label=") + label;
  g_autoptr(GSubprocess) tool =
      g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                     G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                       nullptr, "secret-tool", "store", labelOption.c_str(), "service", kService,
                       "account", "primary-login", nullptr);
  return tool && g_subprocess_communicate_utf8(tool, secret, nullptr, nullptr, nullptr, nullptr) &&
         g_subprocess_get_successful(tool);
}

GDBusConnection* sessionBus() {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) ADD_FAILURE() << error->message;
  return bus;
}

GVariant* callSecrets(const char* path, const char* interface, const char* method,
                      GVariant* parameters) {
  g_autoptr(GDBusConnection) bus = sessionBus();
  g_autoptr(GError) error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, &error);
  if (!reply) ADD_FAILURE() << method << ": " << error->message;
  return reply;
}

std::string defaultCollectionPath() {
  g_autoptr(GVariant) reply =
      callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                  g_variant_new("(s)", "default"));
  const gchar* path = nullptr;
  if (reply) g_variant_get(reply, "(&o)", &path);
  return path ? path : "";
}

bool collectionLocked(const std::string& path) {
  g_autoptr(GVariant) reply =
      callSecrets(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!reply) return false;
  g_autoptr(GVariant) boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  return g_variant_get_boolean(boxed);
}

void lockCollection(const std::string& path) {
  const gchar* paths[] = {path.c_str(), nullptr};
  g_autoptr(GVariant) reply =
      callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                  g_variant_new("(^ao)", paths));
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

pid_t daemonPid() {
  g_autoptr(GDBusConnection) bus = sessionBus();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << error->message;
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return static_cast<pid_t>(pid);
}

// Watches the session bus for unlock requests and prompts, per sender.
class PromptWatch {
 public:
  PromptWatch() {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    monitor_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!monitor_) {
      ADD_FAILURE() << error->message;
      return;
    }
    g_dbus_connection_add_filter(monitor_, filter, this, nullptr);
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
        "type='method_call',interface='org.freedesktop.Secret.Prompt'", nullptr};
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) ADD_FAILURE() << error->message;
  }
  ~PromptWatch() {
    if (monitor_) g_object_unref(monitor_);
    if (bus_) g_object_unref(bus_);
  }

  // Unlock or prompt calls from this process's session connection.
  int ours() const { return ours_; }
  int others() const { return others_; }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto* self = static_cast<PromptWatch*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    const gchar* sender = g_dbus_message_get_sender(message);
    (sender && self->own_ == sender ? self->ours_ : self->others_)++;
    // A monitor must not answer what it watches; the bus would drop it.
    g_object_unref(message);
    return nullptr;
  }

  // Held so that the shared session connection, which libsecret uses too,
  // keeps its unique name while the watch lasts.
  GDBusConnection* bus_ = sessionBus();
  std::string own_ = bus_ ? g_dbus_connection_get_unique_name(bus_) : "";
  GDBusConnection* monitor_ = nullptr;
  std::atomic<int> ours_{0};
  std::atomic<int> others_{0};
};

// Lets another client cause an unlock or prompt request, so that every
// earlier call has reached the watch, then checks that none came from here.
void expectNoPromptOfOurs(PromptWatch& watch, const std::function<void()>& promptingClient) {
  promptingClient();
  for (int i = 0; i < 100 && watch.others() == 0; ++i) g_usleep(20000);
  EXPECT_GT(watch.others(), 0) << "the watch sees other clients' requests";
  EXPECT_EQ(watch.ours(), 0);
}

// The remembered login wired to the real keyring and settings file.
struct RealLogin {
  LibsecretStore store{kItem};
  KeyFileDefaults defaults;
  fake::ThreadedMainThread main;
  TALVORememberedLogin login{store, defaults, main,
                             std::make_unique<ThreadQueue>(TALVORememberedLogin::kQueueLabel)};

  Json send(Json body) {
    Json answer;
    login.handleMessage(body, [&](Json reply) { answer = std::move(reply); });
    main.runOne();
    return answer;
  }
};

Json storeMessage(const char* email, const char* password) {
  return {
      {"type", "credentialStore"}, {"requestId", "s1"}, {"email", email}, {"password", password}};
}
Json loadMessage() { return {{"type", "credentialLoad"}, {"requestId", "l1"}}; }
Json forgetMessage() { return {{"type", "credentialForget"}, {"requestId", "f1"}}; }

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    runTool({"secret-tool", "clear", "service", kService, "account", "primary-login"});
  }
  LibsecretStore store{kItem};
};

TEST_F(Keyring, AddLoadUpdateRemove) {
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::NotFound);
  EXPECT_EQ(store.update("x"), SecretStatus::NotFound);
  EXPECT_EQ(store.remove(), SecretStatus::NotFound);

  ASSERT_EQ(store.add(R"({"email":"a@b","password":"uno"})", kLabel), SecretStatus::Success);
  ASSERT_EQ(store.load(secret), SecretStatus::Success);
  EXPECT_EQ(secret, R"({"email":"a@b","password":"uno"})");

  ASSERT_EQ(store.update(R"({"email":"a@b","password":"dos"})"), SecretStatus::Success);
  Listing listing = listItems();
  EXPECT_EQ(listing.labels, std::vector<std::string>{kLabel}) << "one item, label kept";
  EXPECT_EQ(listing.secrets, std::vector<std::string>{R"({"email":"a@b","password":"dos"})"});
  ASSERT_EQ(store.load(secret), SecretStatus::Success);
  EXPECT_EQ(secret, R"({"email":"a@b","password":"dos"})");

  EXPECT_EQ(store.remove(), SecretStatus::Success);
  EXPECT_EQ(store.load(secret), SecretStatus::NotFound);
  EXPECT_EQ(store.remove(), SecretStatus::NotFound);
  EXPECT_TRUE(listItems().labels.empty());
}

TEST_F(Keyring, SecretsComeBackByteForByte) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"escaped control characters and Unicode", R"({"email":"ñ@b","password":"\t\u0000 中文 😀"})"},
      {"larger than the login accepts", std::string(32769, 'x')},
      {"bytes that are not UTF-8", std::string("\xff\x00\x01", 3)},
  };
  for (const auto& [reason, secret] : rows) {
    SCOPED_TRACE(reason);
    EXPECT_NE(store.remove(), SecretStatus::Failure);
    ASSERT_EQ(store.add(secret, kLabel), SecretStatus::Success);
    std::string loaded;
    ASSERT_EQ(store.load(loaded), SecretStatus::Success);
    EXPECT_EQ(loaded, secret);
  }
}

TEST_F(Keyring, RemovedByOtherMeansIsNotFound) {
  ASSERT_EQ(store.add("{}", kLabel), SecretStatus::Success);
  ToolRun cleared =
      runTool({"secret-tool", "clear", "service", kService, "account", "primary-login"});
  EXPECT_EQ(cleared.status, 0);
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::NotFound);
  EXPECT_EQ(store.update("{}"), SecretStatus::NotFound);
  EXPECT_EQ(store.remove(), SecretStatus::NotFound);
}

TEST_F(Keyring, ItemMadeByAnotherToolIsTheItem) {
  ASSERT_TRUE(storeWithSecretTool("Otra etiqueta", "antes"));
  std::string secret;
  ASSERT_EQ(store.load(secret), SecretStatus::Success);
  EXPECT_EQ(secret, "antes");
  ASSERT_EQ(store.update("después"), SecretStatus::Success);
  Listing listing = listItems();
  EXPECT_EQ(listing.labels, std::vector<std::string>{"Otra etiqueta"});
  EXPECT_EQ(listing.secrets, std::vector<std::string>{"después"});
}

// The daemon's open transfer sessions, as its introspection lists them.
int openSessions() {
  g_autoptr(GVariant) reply =
      callSecrets("/org/freedesktop/secrets/session", "org.freedesktop.DBus.Introspectable",
                  "Introspect", nullptr);
  if (!reply) return -1;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  int count = 0;
  for (const gchar* p = xml; (p = strstr(p, "<node name=")); ++p) ++count;
  return count;
}

// The application's bus connection lasts its whole run: calls must not leave
// transfer sessions open on the daemon, which closes them a moment after asked.
TEST_F(Keyring, CallsLeaveNoSessionOpen) {
  g_autoptr(GDBusConnection) bus = sessionBus();  // keeps the shared connection
  std::string secret;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(store.add("{}", kLabel), SecretStatus::Success);
    ASSERT_EQ(store.update("{}"), SecretStatus::Success);
    ASSERT_EQ(store.load(secret), SecretStatus::Success);
    ASSERT_EQ(store.remove(), SecretStatus::Success);
  }
  int open = openSessions();
  for (int i = 0; i < 100 && open != 0; ++i, open = openSessions()) g_usleep(20000);
  EXPECT_EQ(open, 0);
}

TEST_F(Keyring, RememberedLoginEndToEnd) {
  RealLogin real;
  Json stored = real.send(storeMessage("ana@correo.es", "clave\tcon tab"));
  EXPECT_EQ(stored["ok"], true);
  EXPECT_EQ(stored["enabled"], true);
  Json loaded = real.send(loadMessage());
  EXPECT_EQ(loaded["email"], "ana@correo.es");
  EXPECT_EQ(loaded["password"], "clave\tcon tab");
  EXPECT_EQ(real.send(storeMessage("eva@correo.es", "otra"))["ok"], true);
  EXPECT_EQ(listItems().labels, std::vector<std::string>{kLabel});
  EXPECT_EQ(real.send(forgetMessage()),
            Json({{"requestId", "f1"}, {"ok", true}, {"enabled", false}}));
  EXPECT_TRUE(listItems().labels.empty());
  EXPECT_FALSE(real.defaults.boolForKey(TALVORememberedLogin::kSwitchKey));
}

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(defaults.path().c_str()); }
  std::string contents() {
    std::ifstream in(defaults.path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) { std::ofstream(defaults.path()) << text; }
  KeyFileDefaults defaults;
};

TEST_F(KeyFile, LivesUnderTheConfigFolder) {
  EXPECT_EQ(defaults.path(), std::string(g_get_user_config_dir()) + "/talvo-control/settings.ini");
}

TEST_F(KeyFile, SwitchReadsFalseUntilWritten) {
  EXPECT_FALSE(defaults.boolForKey("TALVORememberedLoginEnabled"));
  defaults.setBool("TALVORememberedLoginEnabled", true);
  EXPECT_TRUE(defaults.boolForKey("TALVORememberedLoginEnabled"));
  EXPECT_NE(contents().find("[Defaults]\nTALVORememberedLoginEnabled=true\n"), std::string::npos);
  defaults.setBool("TALVORememberedLoginEnabled", false);
  EXPECT_FALSE(defaults.boolForKey("TALVORememberedLoginEnabled"));
  EXPECT_FALSE(KeyFileDefaults().boolForKey("Other"));
}

// The file is the user's alone whatever the umask, also when an older build
// left it readable by others.
TEST_F(KeyFile, TheSettingsFileIsPrivate) {
  const mode_t umaskBefore = umask(0);
  for (const bool leftOpen : {false, true}) {
    if (leftOpen) {
      write("[Defaults]\n");
      ASSERT_EQ(chmod(defaults.path().c_str(), 0666), 0);
    }
    ASSERT_TRUE(defaults.setBool("TALVORememberedLoginEnabled", leftOpen));
    struct stat info {};
    ASSERT_EQ(stat(defaults.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "left open before: " << leftOpen;
    EXPECT_EQ(defaults.boolForKey("TALVORememberedLoginEnabled"), leftOpen);
  }
  umask(umaskBefore);
}

TEST_F(KeyFile, FileContents) {
  struct Row {
    const char* reason;
    const char* before;
    bool readBefore;
    std::vector<const char*> kept;  // texts that survive setBool
  };
  const std::vector<Row> rows = {
      {"other keys and comments are kept",
       "# nota\n[Defaults]\nOtra=1\nTALVORememberedLoginEnabled=false\n",
       false,
       {"# nota\n", "[Defaults]\nOtra=1\n"}},
      {"a value that is no boolean reads false",
       "[Defaults]\nTALVORememberedLoginEnabled=quizá\n",
       false,
       {}},
      {"another group does not count",
       "[Otros]\nTALVORememberedLoginEnabled=true\n",
       false,
       {"[Otros]\nTALVORememberedLoginEnabled=true\n"}},
      {"an unparsable file reads false and is replaced", "no es un fichero de claves", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    write(row.before);
    EXPECT_EQ(defaults.boolForKey("TALVORememberedLoginEnabled"), row.readBefore);
    defaults.setBool("TALVORememberedLoginEnabled", true);
    EXPECT_TRUE(defaults.boolForKey("TALVORememberedLoginEnabled"));
    for (const char* text : row.kept) {
      EXPECT_NE(contents().find(text), std::string::npos) << contents();
    }
  }
}

// The item exists and the default collection is locked for the whole suite:
// unlocking would need a prompt.
class LockedKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibsecretStore store{kItem};
    std::string secret;
    if (store.load(secret) == SecretStatus::NotFound) {
      ASSERT_EQ(store.add(R"({"email":"a@b","password":"uno"})", kLabel), SecretStatus::Success);
    }
    lockCollection(defaultCollectionPath());
  }
  void SetUp() override { ASSERT_TRUE(collectionLocked(defaultCollectionPath())); }

  LibsecretStore store{kItem};
};

TEST_F(LockedKeyring, EveryCallFailsWithoutUnlockOrPrompt) {
  PromptWatch watch;
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::Failure) << "locked is not not-found";
  EXPECT_EQ(store.update("{}"), SecretStatus::Failure);
  EXPECT_EQ(store.add("{}", kLabel), SecretStatus::Failure);
  EXPECT_EQ(store.remove(), SecretStatus::Failure);
  EXPECT_TRUE(collectionLocked(defaultCollectionPath()));

  expectNoPromptOfOurs(watch, [] {
    runTool({"secret-tool", "lookup", "service", kService, "account", "primary-login"});
  });
}

TEST_F(LockedKeyring, RememberedLoginKeepsItsSwitch) {
  RealLogin real;
  real.defaults.setBool(TALVORememberedLogin::kSwitchKey, true);
  Json loaded = real.send(loadMessage());
  EXPECT_EQ(loaded["ok"], false);
  EXPECT_EQ(loaded["message"],
            "No se pudo acceder a la contraseña del llavero. Puedes iniciar sesión escribiéndola.");
  EXPECT_TRUE(real.defaults.boolForKey(TALVORememberedLogin::kSwitchKey));
}

// The daemon is stopped with SIGSTOP: it holds the bus name and never answers.
class FrozenKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    pid_ = daemonPid();
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  pid_t pid_ = 0;
  LibsecretStore store{kItem};
};

TEST_F(FrozenKeyring, CallsFailWithinTheBoundAndRecover) {
  struct Row {
    const char* reason;
    SecretStatus (*call)(LibsecretStore&);
  };
  const std::vector<Row> rows = {
      {"load",
       [](LibsecretStore& s) {
         std::string secret;
         return s.load(secret);
       }},
      {"add, right after a call that timed out",
       [](LibsecretStore& s) { return s.add("{}", kLabel); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(row.call(store), SecretStatus::Failure);
    EXPECT_LT(Clock::now() - start, kBound);
  }
  kill(pid_, SIGCONT);
  pid_ = 0;
  ASSERT_EQ(store.add("{}", kLabel), SecretStatus::Success) << "the same store works again";
  EXPECT_EQ(store.remove(), SecretStatus::Success);
}

// The daemon dies in the middle of a request: it is frozen so that the
// request waits for it, then killed. The request and every later call fail
// within the bound, and the failed request leaves nothing open.
TEST(KilledKeyring, RequestInFlightAndLaterCallsFailWithinTheBound) {
  const pid_t daemon = daemonPid();
  ASSERT_GT(daemon, 0);
  LibsecretStore store{kItem};
  ASSERT_EQ(store.add("{}", kLabel), SecretStatus::Success);
  const std::size_t descriptors = openDescriptors();
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  std::atomic<bool> done = false;
  SecretStatus status = SecretStatus::Success;
  const Clock::time_point start = Clock::now();
  std::thread request([&] {
    std::string secret;
    status = store.load(secret);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the request waits for the frozen daemon";
  ASSERT_EQ(kill(daemon, SIGKILL), 0);
  request.join();
  EXPECT_EQ(status, SecretStatus::Failure);
  EXPECT_LT(Clock::now() - start, kBound);
  // Counted before the later calls: those ask the bus to start a new daemon,
  // and what the bus and GDBus open for that is not the failed request's.
  // At most as many: a connection to the dead daemon may have closed. GDBus
  // closes what the dead daemon left on a thread of its own, later on a busy
  // machine: it is given a moment, and what is still open then is a leak.
  const Clock::time_point closing = Clock::now();
  while (openDescriptors() > descriptors && Clock::now() - closing < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(openDescriptors(), descriptors);

  const Clock::time_point later = Clock::now();
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::Failure);
  EXPECT_EQ(store.add("{}", kLabel), SecretStatus::Failure);
  EXPECT_LT(Clock::now() - later, kBound);
}

// The daemon runs without any keyring: creating one would prompt for its
// password, so nothing can be stored.
TEST(NoDefaultCollection, AddFailsWithoutUnlockOrPrompt) {
  LibsecretStore store{kItem};
  PromptWatch watch;
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::NotFound);
  EXPECT_EQ(store.add("{}", kLabel), SecretStatus::Failure);
  EXPECT_EQ(store.update("{}"), SecretStatus::NotFound);
  EXPECT_EQ(defaultCollectionPath(), "/");

  RealLogin real;
  Json stored = real.send(storeMessage("ana@correo.es", "clave"));
  EXPECT_EQ(stored["ok"], false);
  EXPECT_EQ(stored["message"],
            "La sesión está iniciada, pero no se pudo guardar la contraseña en el llavero.");
  EXPECT_FALSE(real.defaults.boolForKey(TALVORememberedLogin::kSwitchKey));
  // Storing through another client asks to create the default collection.
  expectNoPromptOfOurs(watch, [] { storeWithSecretTool("x", "y"); });
}

TEST(NoKeyring, EveryCallFailsWithinTheBound) {
  LibsecretStore store{kItem};
  Clock::time_point start = Clock::now();
  std::string secret;
  EXPECT_EQ(store.load(secret), SecretStatus::Failure);
  EXPECT_EQ(store.update("{}"), SecretStatus::Failure);
  EXPECT_EQ(store.add("{}", kLabel), SecretStatus::Failure);
  EXPECT_EQ(store.remove(), SecretStatus::Failure);
  EXPECT_LT(Clock::now() - start, kBound);
}

}  // namespace
}  // namespace talvo::platform::glib

// These tests change the keyring they reach; they run only inside the sealed
// environment that keyring_e2e.sh makes.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!g_getenv("TALVO_KEYRING_SANDBOX")) {
    fprintf(stderr, "run through keyring_e2e.sh: these tests change the session's keyring\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
