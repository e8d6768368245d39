// The start-up decision about WebKit's sandbox.
#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/web_sandbox.h"

namespace talvo::platform::gtk {
namespace {

// Runs each row through decideWebSandbox with a made-up probe result, so the outcome depends on
// neither the machine's bubblewrap nor its environment.
TEST(WebSandbox, DecisionTable) {
  struct Case {
    const char* why;
    // Null stands for an absent setting; the rows keep that apart from an empty value and from one
    // other than 1.
    const char* unconfined;
    const char* webkitSwitch;
    // What the probe answers: empty when the sandbox can start. In the row holding "anything" it
    // goes unread, since the setting 1 decides before the probe.
    const char* problem;
    bool start;
    bool sandboxed;
    const char* logged;  // a part of the log line; null: no line
  };
  const Case cases[] = {
      {"the sandbox starts: sandboxed, silently", nullptr, nullptr, "", true, true, nullptr},
      {"it cannot start: no start, and why", nullptr, nullptr, "bwrap: No permissions to create new namespace",
       false, false, "No permissions to create new namespace"},
      {"the refusal names the setting that runs unconfined", nullptr, nullptr, "/usr/bin/bwrap is missing", false,
       false, "TALVO_UNCONFINED_WEB_CONTENT=1"},
      {"the user's choice runs unconfined, said at every start", "1", nullptr, "anything", true, false,
       "without WebKit's sandbox"},
      {"only 1 is that choice", "yes", nullptr, "bwrap failed", false, false, "cannot start"},
      {"an empty setting is no choice either", "", nullptr, "", true, true, nullptr},
      {"WebKit's own switch is obeyed by WebKit, so it is said", nullptr, "1", "", true, false,
       "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
  };
  for (const Case& c : cases) {
    bool probed = false;
    // Replaces the real probe and records the call. Capturing by reference is enough because
    // decideWebSandbox calls it, if at all, before returning.
    const SandboxDecision decision = decideWebSandbox(c.unconfined, c.webkitSwitch, [&] {
      probed = true;
      return std::string(c.problem);
    });
    EXPECT_EQ(decision.start, c.start) << c.why;
    EXPECT_EQ(decision.sandboxed, c.sandboxed) << c.why;
    // A fragment is enough here, so the wording around it may change; null demands an empty line.
    if (c.logged) {
      EXPECT_NE(decision.logLine.find(c.logged), std::string::npos) << c.why << ": " << decision.logLine;
    } else {
      EXPECT_EQ(decision.logLine, "") << c.why;
    }
    // Decided without the sandbox, bubblewrap is not run for nothing.
    if (!c.sandboxed && c.start) EXPECT_FALSE(probed) << c.why;
  }
}

}  // namespace
}  // namespace talvo::platform::gtk
