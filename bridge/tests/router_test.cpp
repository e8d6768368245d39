/*
 * Registers three handlers that log their calls, then checks both the result of route() and the
 * log, so a message that is refused yet still handled would show up.
 */
#include <gtest/gtest.h>

#include "base/json_value.h"
#include "bridge/router.h"

namespace talvo {
namespace {

TEST(Router, RoutesEachTypeOnceWithItsOriginRule) {
  Router router;
  std::vector<std::string> seen;
  router.add({"a", "b"}, Router::Origin::Any,
             [&](RelayedMessage& m) { seen.push_back("ab:" + *stringMember(*m.body, "type")); });
  router.add({"c"}, Router::Origin::DefaultPort, [&](RelayedMessage&) { seen.push_back("c"); });
  // A repeated type: if this row replaced the first, the log would hold "second a" in place of
  // "ab:a".
  router.add({"a"}, Router::Origin::Any, [&](RelayedMessage&) { seen.push_back("second a"); });

  auto route = [&](const char* type, int port) {
    // Only the type and the port vary; route() leaves the other frame facts to the gate, so
    // placeholders do.
    RelayedMessage message{{true, "u", "https", "h", port}, std::make_shared<const Json>(Json{{"type", type}})};
    return router.route(message);
  };
  EXPECT_TRUE(route("a", 8443));
  EXPECT_TRUE(route("b", 0));
  EXPECT_TRUE(route("c", 443));
  EXPECT_FALSE(route("c", 8443)) << "the origin port rule";
  EXPECT_FALSE(route("d", 0)) << "no row";
  EXPECT_EQ(seen, (std::vector<std::string>{"ab:a", "ab:b", "c"})) << "a type registered again keeps its first row";
}

}  // namespace
}  // namespace talvo
