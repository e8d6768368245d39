// Table tests of the shell's pure rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/instance_lock.h"
#include "app/navigation_rules.h"
#include "app/start_scripts.h"

namespace talvo {
namespace {

using platform::NavigationAction;
using platform::NavigationType;
using ViewKind = ViewRole;

// Taken together the rows fix how a URL is compared: scheme and host as written, the port by
// number (0443 equals 443), the path after plain dot segments are removed and escapes decoded. So
// x/../preview matches, while x/%2E%2E/preview does not, and %2F or %00 never stands in for a real
// separator or end.
TEST(TrustedHome, Table) {
  struct Row {
    const char* url;
    bool trusted;
    const char* why;
  } rows[] = {
      {"https://localhost/trial/1.1.1/preview", true, "the home URL"},
      {"https://localhost/trial/1.1.1/preview/", true, "trailing slash"},
      {"https://localhost/trial/1.1.1/preview?a=1#frag", true, "query and fragment are not looked at"},
      {"https://localhost:443/trial/1.1.1/preview", true, "port 443 written out"},
      {"https://localhost:0443/trial/1.1.1/preview", true, "port compared by its integer value"},
      {"https://user:pw@localhost/trial/1.1.1/preview", true, "user information is not looked at"},
      {"https://localhost/trial/1.1.1/%70review", true, "path compared percent-decoded"},
      {"https://localhost:8443/trial/1.1.1/preview", false, "another port"},
      {"http://localhost/trial/1.1.1/preview", false, "unencrypted scheme"},
      {"HTTPS://localhost/trial/1.1.1/preview", false, "scheme compared as written"},
      {"https://LOCALHOST/trial/1.1.1/preview", false, "host compared case-sensitively"},
      {"https://localhost.evil/trial/1.1.1/preview", false, "another host"},
      {"https://localhost/trial/1.1.1/preview/more", false, "a further path segment"},
      {"https://localhost/trial/1.1.1/preview//", false, "two trailing slashes"},
      {"https://localhost/", false, "another path"},
      {"https://localhost/trial/1.1.1/%zz", false, "an invalid escape makes no URL"},
      {"https://localhost/share/x%2F..%2F..%2Ftrial/1.1.1/preview", false, "an escaped slash is another resource"},
      {"https://localhost/trial%2F1.1.1%2Fpreview", false, "one path segment on the server"},
      {"https://localhost/trial/1.1.1/preview%2F", false, "an escaped trailing slash"},
      {"https://localhost/trial/1.1.1/preview%00", false, "an escaped NUL"},
      {"https://localhost/trial/1.1.1/x/../preview", true, "dot segments as written are removed"},
      {"https://localhost/trial/./1.1.1/preview", true, "a single-dot segment"},
      {"https://localhost/trial/1.1.1/x/%2E%2E/preview", false, "escaped dots are not a dot segment"},
      {"https://localhost/../trial/1.1.1/preview", true, "no segment above the root"},
      {"https://localhost/trial/1.1.1/preview?d=50%off", true, "a bad escape in the query is not read"},
      {"https://localhost/trial/1.1.1/preview?x=%E9&y=%00", true, "nor a non-UTF-8 or NUL escape there"},
      {"https://localhost/trial/1.1.1/preview#%", true, "nor in the fragment"},
      {"https://a%zz:%@localhost/trial/1.1.1/preview", true, "nor in the user information"},
      {"https://localhost:/trial/1.1.1/preview", true, "an empty port is no port"},
      {"https://localhost:99999/trial/1.1.1/preview", false, "a port out of range"},
      {"https://localhost:44x/trial/1.1.1/preview", false, "a port that is not a number"},
      {"https:/localhost/trial/1.1.1/preview", false, "no authority"},
      {"https://localhost", false, "no path"},
      {"about:blank", false, "the empty page"},
      {"", false, "no URL"},
  };
  for (const Row& row : rows) EXPECT_EQ(trustedHomeURL(row.url, "localhost"), row.trusted) << row.why << ": " << row.url;
}

// No row expects both allow and browser: a URL loads in the view, goes to the browser, or is
// dropped. The main view loads the trusted home and exactly about:blank, in its main frame; a
// followed https link to the service host on port 443 goes out from any frame.
TEST(Navigation, DecisionTable) {
  // decideNavigation gets this same path as the permitted lab file. The last row cuts 11
  // characters, the length of "/index.html", and appends "%2Findex.html", so its URL differs from
  // the allowed one just in the escaped final slash.
  const std::string lab = "/opt/talvo/share/talvo-control/performance_lab_web/index.html";
  // The type alone can change the outcome: /ayuda on the service host, in the main frame, opens
  // the browser as link and is refused as other.
  const auto link = NavigationType::LinkActivated;
  const auto other = NavigationType::Other;
  struct Row {
    ViewKind view;
    NavigationAction action;
    bool allow;
    bool browser;
    const char* why;
  } rows[] = {
      {ViewKind::Lab, {"file://" + lab, true, other}, true, false, "the lab start file"},
      {ViewKind::Lab, {"file://" + lab + "x", true, other}, false, false, "another local file"},
      {ViewKind::Lab, {"https://localhost/trial/1.1.1/preview", true, link}, false, false, "lab view never leaves"},
      {ViewKind::Main, {"https://localhost/trial/1.1.1/preview", true, other}, true, false, "trusted home"},
      {ViewKind::Main, {"https://localhost/trial/1.1.1/preview?x", true, link}, true, false, "home link"},
      {ViewKind::Main, {"about:blank", true, other}, true, false, "the empty page"},
      {ViewKind::Main, {"about:blank#x", true, other}, false, false, "the empty page with a fragment"},
      {ViewKind::Main, {"https://localhost/trial/1.1.1/preview", false, other}, false, false, "not the main frame"},
      {ViewKind::Main, {"https://localhost/ayuda", true, link}, false, true, "followed link on the service host"},
      {ViewKind::Main, {"https://localhost:443/ayuda", false, link}, false, true, "port 443, any frame"},
      {ViewKind::Main, {"https://localhost:8443/ayuda", true, link}, false, false, "another port"},
      {ViewKind::Main, {"https://example.invalid/", true, link}, false, false, "another host"},
      {ViewKind::Main, {"http://localhost/ayuda", true, link}, false, false, "unencrypted link"},
      {ViewKind::Main, {"https://localhost/ayuda", true, other}, false, false, "script-driven navigation"},
      {ViewKind::Main, {"https://localhost:8443/ayuda", false, link}, false, false, "a new-window link, another port"},
      {ViewKind::Main, {"https://localhost/ayuda", false, other}, false, false, "a new-window form submission"},
      {ViewKind::Lab, {"file://" + lab.substr(0, lab.size() - 11) + "%2Findex.html", true, other}, false, false,
       "an escaped slash in a file path"},
  };
  for (const Row& row : rows) {
    NavigationDecision d = decideNavigation(row.view, row.action, "localhost", lab);
    EXPECT_EQ(d.allow, row.allow) << row.why;
    EXPECT_EQ(d.openInBrowser, row.browser) << row.why;
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array,
    // not a pointer to a literal; dir takes its own copy before the array goes out of scope.
    char pattern[] = "/tmp/talvo-rules-XXXXXX";
    dir = mkdtemp(pattern);
  }
  // Runs after a failed ASSERT as well, so an aborted test still removes its directory. remove_all
  // deletes a symbolic link itself, not its target.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

using ScriptJoin = TempDir;
// A kept file becomes a line feed, its text, a line feed and a semicolon: "A" gives "\nA\n;" and
// "C\n" gives "\nC\n\n;". That second line feed ends a trailing line comment, which would
// otherwise swallow the semicolon that separates the scripts.
TEST_F(ScriptJoin, SkipsMissingUnreadableAndEmptyFilesWithoutPlaceholders) {
  std::ofstream(dir / "a.js") << "A";
  std::ofstream(dir / "empty.js");
  std::ofstream(dir / "bad.js") << "\xff\xfe";
  std::ofstream(dir / "c.js") << "C\n";
  EXPECT_EQ(joinScriptFiles(dir, {"a.js", "missing.js", "empty.js", "bad.js", "c.js"}), "\nA\n;\nC\n\n;");
  EXPECT_EQ(joinScriptFiles(dir, {"missing.js"}), "");
  // The explicit length 2 keeps the NUL; built from the literal alone, the string would stop after
  // N and the file would hold plain valid text.
  std::ofstream(dir / "nul.js") << std::string("N\0", 2);
  std::ofstream(dir / "surrogate.js") << "\xED\xA0\x80";
  EXPECT_EQ(joinScriptFiles(dir, {"a.js", "nul.js", "surrogate.js"}), "\nA\n;") << "a NUL byte or a surrogate";
}

using InstanceLock = TempDir;
TEST_F(InstanceLock, OneHolderStaleFileReusedAndLinkRefused) {
  const std::string folder = lockFolderPath(dir / "data");
  EXPECT_EQ(folder, (dir / "data/TALVO-Trial-1.1.1/Control").string());
  int first = acquireInstanceLock(folder);
  ASSERT_GE(first, 0);
  // This attempt comes from the same process, so the lock must belong to the open file and not to
  // the process: a classic fcntl record lock would be granted here.
  EXPECT_EQ(acquireInstanceLock(folder), -1) << "the lock is held by another open file";
  struct stat st {};
  ASSERT_EQ(stat((folder + "/cloud-controller.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // Without close-on-exec, a program started by the shell would inherit the descriptor and could
  // keep the lock after the shell has ended.
  EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
  // Closing the descriptor drops the lock but leaves the file, which is the stale state the next
  // call meets.
  close(first);
  int again = acquireInstanceLock(folder);
  EXPECT_GE(again, 0) << "a stale lock file does not block";
  close(again);

  std::filesystem::remove(folder + "/cloud-controller.lock");
  // The target does not exist, so an open that followed the link and was allowed to create files
  // would make it; the last check looks for that file.
  std::filesystem::create_symlink(dir / "elsewhere", folder + "/cloud-controller.lock");
  EXPECT_EQ(acquireInstanceLock(folder), -1) << "a link at the lock path is never followed";
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace talvo
