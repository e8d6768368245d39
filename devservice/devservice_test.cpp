/*
 * Checks the certificate functions, the ready file and the running service against real files in
 * temporary folders and real TLS connections on the loopback address. The certificate tests create
 * a pair, reuse it, or damage it and check that nothing is repaired. The service tests share a
 * fixture that makes a fresh pair, binds a free port, runs the service on its own thread and gives
 * the test a client that verifies the certificate. start() comes before the first request, and the
 * fixture ends the thread when the test is over.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devservice/certificate.h"
#include "devservice/service.h"

namespace talvo::devservice {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder for one test and removes it with its contents at the end of the
// scope, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the six X characters, so it needs a buffer it can change
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "talvo-devservice-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference also ask fs::exists.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the content in place. The unnamed stream closes at the end of the statement, so a read
// that follows sees the whole text.
void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type bits, so a regular file with mode 0600 compares equal to 0600. When
// stat fails the zeroed struct gives 0, which matches no mode expected here.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Gives null when the file cannot be opened or holds no PEM certificate. The caller owns the
// result, which does not depend on the BIO that is freed on return.
std::unique_ptr<X509, decltype(&X509_free)> readCertificate(const fs::path& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  return {bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free};
}

TEST(Certificate, FirstStartCreatesALocalhostPairThatLaterStartsReuse) {
  TempDir temp;
  // Neither "nested" nor "certs" exists yet, so the call has to create the parent folder too.
  const fs::path folder = temp.path() / "nested" / "certs";
  CertificateFiles files;
  std::string error;
  ASSERT_TRUE(ensureCertificate(folder, files, error)) << error;

  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(files.key), 0600u);
  auto cert = readCertificate(files.certificate);
  ASSERT_TRUE(cert);
  // X509_check_host gives 1 for a match, 0 for none and a negative number for an error, so the
  // result is compared with the exact value and not just tested for truth.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "example.invalid", 0, 0, nullptr), 0);
  // The certificate is passed as both issuer and subject. This compares names and extensions; it
  // does not verify the signature.
  EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK) << "self-signed";

  // A new pair would have another random key and so other text, which makes equal text proof that
  // the second call reused the files.
  const std::string certText = readAll(files.certificate);
  const std::string keyText = readAll(files.key);
  CertificateFiles again;
  ASSERT_TRUE(ensureCertificate(folder, again, error)) << error;
  EXPECT_EQ(readAll(again.certificate), certText);
  EXPECT_EQ(readAll(again.key), keyText);
}

// The load comes first, while the folder is absent, and must fail without creating it. After
// ensureCertificate has made a pair, the same call must return the same paths and leave the
// certificate text unchanged.
TEST(Certificate, TheServiceUsesThePairThereAndNeverMakesOne) {
  TempDir temp;
  const fs::path folder = temp.path() / "certs";
  CertificateFiles files;
  std::string error;
  EXPECT_FALSE(loadCertificate(folder, files, error));
  EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder)) << "nothing is created";

  ASSERT_TRUE(ensureCertificate(folder, files, error)) << error;
  const std::string certText = readAll(files.certificate);
  CertificateFiles loaded;
  ASSERT_TRUE(loadCertificate(folder, loaded, error)) << error;
  EXPECT_EQ(loaded.certificate, files.certificate);
  EXPECT_EQ(loaded.key, files.key);
  EXPECT_EQ(readAll(loaded.certificate), certText);
}

// Each row starts from a good pair in its own folder and breaks it in one way. The second pair,
// made once, supplies a well-formed key that belongs elsewhere.
TEST(Certificate, AnUnusablePairIsReportedAndLeftAlone) {
  TempDir other;
  CertificateFiles otherFiles;
  std::string error;
  ASSERT_TRUE(ensureCertificate(other.path(), otherFiles, error)) << error;

  struct Row {
    const char* reason;
    // Lambdas without captures convert to this plain function pointer, so what they need comes in
    // as arguments.
    void (*damage)(const CertificateFiles& files, const CertificateFiles& otherPair);
  };
  const Row rows[] = {
      {"the key is missing",
       [](const CertificateFiles& f, const CertificateFiles&) { fs::remove(f.key); }},
      {"the certificate is missing",
       [](const CertificateFiles& f, const CertificateFiles&) { fs::remove(f.certificate); }},
      {"the certificate is not PEM",
       [](const CertificateFiles& f, const CertificateFiles&) { writeAll(f.certificate, "basura\n"); }},
      {"the key belongs to another certificate",
       [](const CertificateFiles& f, const CertificateFiles& o) {
         // Both files still parse as PEM after this, so the fault shows up only when the key is
         // compared with the certificate.
         writeAll(f.key, readAll(o.key));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    TempDir temp;
    CertificateFiles files;
    ASSERT_TRUE(ensureCertificate(temp.path(), files, error)) << error;
    row.damage(files, otherFiles);
    // The state is recorded after the damage, because that is what must survive. In the row
    // without a certificate, hadCert is false and the file must still be absent after both calls.
    const bool hadCert = fs::exists(files.certificate);
    const std::string certBefore = hadCert ? readAll(files.certificate) : "";

    for (auto open : {ensureCertificate, loadCertificate}) {
      CertificateFiles again;
      // Without this, a message left by the previous call could satisfy the search below.
      error.clear();
      EXPECT_FALSE(open(temp.path(), again, error));
      // The message has to name the certificate even in the rows where the key is the damaged
      // file.
      EXPECT_NE(error.find(files.certificate.string()), std::string::npos) << error;
      EXPECT_EQ(fs::exists(files.certificate), hadCert);
      if (hadCert) {
        EXPECT_EQ(readAll(files.certificate), certBefore);
      }
    }
  }
}

// The starter polls for the ready file and reads the port at once, so the file
// appears whole: a new file is renamed over the stale one of an earlier run
// (which keeps its text for anyone who still has it), never written in place.
TEST(ReadyFile, AppearsWholeWithThePortAndReplacesAStaleOne) {
  TempDir temp;
  const fs::path ready = temp.path() / "ready";
  std::string error;
  ASSERT_TRUE(writeReadyFile(ready, 443, error)) << error;
  EXPECT_EQ(readAll(ready), "443\n");

  // The hard link is a second name for the same file. Renaming a new file over "ready" leaves
  // "earlier" on the old one with 443, while writing in place would show 45678 under both names.
  const fs::path earlier = temp.path() / "earlier";
  fs::create_hard_link(ready, earlier);
  ASSERT_TRUE(writeReadyFile(ready, 45678, error)) << error;
  EXPECT_EQ(readAll(ready), "45678\n");
  EXPECT_EQ(readAll(earlier), "443\n") << "the stale file was overwritten in place";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename());
  // A directory iterator gives entries in no fixed order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"earlier", "ready"})) << "no temporary file is left";
}

TEST(ReadyFile, AFolderThatIsNotThereIsAnErrorNamingTheFile) {
  TempDir temp;
  const fs::path ready = temp.path() / "missing" / "ready";
  std::string error;
  EXPECT_FALSE(writeReadyFile(ready, 443, error));
  EXPECT_NE(error.find(ready.string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(ready.parent_path()));
}

// A service on a free loopback port, and a client that verifies its certificate
// for "localhost" the way a strict client would.
class DevServiceTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need that. The order matters: the pair must exist
  // before the service loads it, and the port must be known before the client is made.
  void start(bool e2e, bool logRequests = false) {
    std::string error;
    ASSERT_TRUE(ensureCertificate(certs_.path(), files_, error)) << error;
    service_ = std::make_unique<DevService>(files_, ServiceOptions{TALVO_DEVSERVICE_WWW_DIR, e2e, logRequests});
    // Port 0 asks for any free port, and the return value is the one actually bound, so tests do
    // not collide with a running service.
    port_ = service_->bind("127.0.0.1", 0, error);
    ASSERT_GT(port_, 0) << error;
    thread_ = std::thread([this] { service_->run(); });
    client_ = std::make_unique<httplib::SSLClient>("localhost", port_);
    // The certificate is self-signed, so it serves as its own authority, and the client needs no
    // change to the system's trust store.
    client_->set_ca_cert_path(files_.certificate.c_str());
    client_->enable_server_certificate_verification(true);
    client_->set_keep_alive(true);  // one connection: each request is logged before the next
  }
  // Ends the service; every request it answered has been logged by then.
  void stop() {
    client_.reset();  // closes the kept-alive connection, so stop() need not wait for it
    if (service_) service_->stop();
    // A test may call stop() itself and TearDown calls it again; joinable() is false by then, and
    // a second join would throw.
    if (thread_.joinable()) thread_.join();
  }
  // The thread must be joined before the members are destroyed, since destroying a joinable
  // std::thread terminates the process.
  void TearDown() override { stop(); }

  httplib::SSLClient& client() { return *client_; }

 private:
  // Members are destroyed in reverse order, so the folder with the certificate goes last, after
  // the service that was given its paths.
  TempDir certs_;
  CertificateFiles files_;
  std::unique_ptr<DevService> service_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(DevServiceTest, ServesThePagesAndNothingElse) {
  start(false);
  // A null contentType or contains means that the row does not check it.
  struct Row {
    const char* reason;
    const char* path;
    int status;
    const char* contentType;
    const char* contains;
  };
  // Routes match the whole path without the query, so "?e2e=1" still finds the page and "/mas"
  // does not. The encoded row decodes to "/static/../preview.css", and the static pattern admits
  // neither dots nor slashes in the name.
  const Row rows[] = {
      {"home path", "/trial/1.1.1/preview", 200, "text/html; charset=utf-8", "Espacio de trabajo"},
      {"home path with the slash", "/trial/1.1.1/preview/", 200, "text/html; charset=utf-8",
       "Pantalla completa"},
      {"home path with a query", "/trial/1.1.1/preview?e2e=1", 200, "text/html; charset=utf-8",
       "/static/preview.js"},
      {"another service page, for links", "/ayuda", 200, "text/html; charset=utf-8", "Ayuda"},
      {"page script", "/static/preview.js", 200, "text/javascript; charset=utf-8", "TalvoPresentation"},
      {"style sheet", "/static/preview.css", 200, "text/css; charset=utf-8", "body"},
      {"a path below the home path", "/trial/1.1.1/preview/mas", 404, nullptr, nullptr},
      {"no way out of the static folder", "/static/%2e%2e%2fpreview.css", 404, nullptr, nullptr},
      {"unknown static file", "/static/nada.js", 404, nullptr, nullptr},
      {"the account endpoint without a session", "/v1/account", 401, "application/json", "error"},
      {"test endpoints only in test mode", "/e2e/reports", 404, nullptr, nullptr},
      {"test page hooks only in test mode", "/e2e/page.js", 404, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto res = client().Get(row.path);
    // An empty result means that the exchange itself failed, for example in the TLS handshake; a
    // 404 is still a result.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    if (row.contentType) {
      EXPECT_EQ(res->get_header_value("Content-Type"), row.contentType);
    }
    if (row.contains) {
      EXPECT_NE(res->body.find(row.contains), std::string::npos);
    }
  }
  // Without e2e the handler that knows these tokens is not installed, so the request reaches the
  // ordinary account route.
  auto fixed = client().Get("/v1/account", {{"Authorization", "Bearer e2e-owner"}});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->status, 401) << "the test tokens exist only in test mode";
}

// scripts/run waits for the home page's last script in this log; the log adds
// no test endpoints.
TEST_F(DevServiceTest, RequestLogPrintsOneLinePerRequest) {
  testing::internal::CaptureStdout();
  start(false, true);
  for (const char* path : {"/static/files.js", "/e2e/reports"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
  }
  // The client can have its answer before the worker thread prints the line, so the output is read
  // after the service has ended.
  stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "talvo-devservice: GET /static/files.js 200\n"
            "talvo-devservice: GET /e2e/reports 404\n");
}

TEST_F(DevServiceTest, TestModeKeepsReportsRequestsAndCommands) {
  start(true);
  using nlohmann::json;
  auto hooks = client().Get("/e2e/page.js");
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->status, 200);
  EXPECT_NE(hooks->body.find("/e2e/commands/take"), std::string::npos);

  ASSERT_EQ(client().Post("/e2e/report", R"({"kind":"loaded","n":1})", "application/json")->status, 204);
  ASSERT_EQ(client().Post("/e2e/report", R"({"kind":"other"})", "application/json")->status, 204);
  // Broken JSON and valid JSON that is not an object are both refused and not stored, so the list
  // below holds two reports.
  EXPECT_EQ(client().Post("/e2e/report", "{no es json", "application/json")->status, 400);
  EXPECT_EQ(client().Post("/e2e/report", "[1]", "application/json")->status, 400);
  json reports = json::parse(client().Get("/e2e/reports")->body);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "loaded");
  // The service adds "seq" from a counter that starts at 1. Clearing the reports does not reset
  // it, so a third report would get 3.
  EXPECT_EQ(reports[0]["seq"], 1);
  EXPECT_EQ(reports[1]["seq"], 2);
  EXPECT_EQ(client().Delete("/e2e/reports")->status, 204);
  EXPECT_EQ(json::parse(client().Get("/e2e/reports")->body), json::array());

  EXPECT_EQ(client().Delete("/e2e/requests")->status, 204);
  // "e2e=frame" is neither of the parameters that delay or redirect the page, so it is served
  // normally, and the log keeps the query as part of the target.
  client().Get("/trial/1.1.1/preview?e2e=frame");
  client().Get("/falta");
  json requests = json::parse(client().Get("/e2e/requests")->body);
  EXPECT_EQ(requests, json::parse(R"([
      {"method":"GET","target":"/trial/1.1.1/preview?e2e=frame","status":200},
      {"method":"GET","target":"/falta","status":404}])"))
      << "test endpoints stay out of the log";

  // A command needs a string "action"; this one is refused and must not show up among those taken
  // below.
  EXPECT_EQ(client().Post("/e2e/commands", R"({"value":1})", "application/json")->status, 400);
  client().Post("/e2e/commands", R"({"action":"post","id":"a"})", "application/json");
  client().Post("/e2e/commands", R"({"action":"post","id":"b"})", "application/json");
  // Taking returns the commands in the order they were posted and empties the queue under the same
  // lock, so each is delivered once and the second take gives an empty array.
  json taken = json::parse(client().Post("/e2e/commands/take", "", "application/json")->body);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["id"], "a");
  EXPECT_EQ(taken[1]["id"], "b");
  EXPECT_EQ(json::parse(client().Post("/e2e/commands/take", "", "application/json")->body),
            json::array());
}

}  // namespace
}  // namespace talvo::devservice
