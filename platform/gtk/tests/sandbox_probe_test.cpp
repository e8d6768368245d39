// The probe that tells whether bubblewrap can make its namespaces, run where
// it can and inside a user namespace where it cannot. Needs bubblewrap and
// user namespaces; without them it is skipped and the binary says so by its
// exit status (skip_main.cpp).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/gtk/web_sandbox.h"

namespace talvo::platform::gtk {
namespace {

// Runs the probe in a child process, optionally inside a new user namespace
// without any mapping (where bubblewrap may make no namespaces). Returns
// 0 when the probe found no problem, 1 when it found one, else the failure.
int probeInChild(bool inUserNamespace) {
  const pid_t child = fork();
  if (child == 0) {
    if (inUserNamespace && unshare(CLONE_NEWUSER) != 0) _exit(3);
    _exit(webSandboxProblem().empty() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 4;
  return WEXITSTATUS(status);
}

TEST(WebSandbox, ProbeFindsWhereBubblewrapCannotMakeNamespaces) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  const int here = probeInChild(false);
  if (here != 0) GTEST_SKIP() << "bubblewrap cannot make namespaces for this user: " << webSandboxProblem();
  const int confined = probeInChild(true);
  if (confined == 3) GTEST_SKIP() << "no new user namespace may be made here";
  EXPECT_EQ(confined, 1) << "inside a user namespace without a mapping, bubblewrap cannot start";
}

}  // namespace
}  // namespace talvo::platform::gtk
