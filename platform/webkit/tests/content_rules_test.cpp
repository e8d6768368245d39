/*
 * Parses the generated JSON back and compares its fields, so key order and spacing in the text
 * don't matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/webkit/content_rules.h"

namespace talvo::platform::webkit {
namespace {

TEST(ReadableFolder, RulesBlockAllButTheFolder) {
  const nlohmann::json rules = nlohmann::json::parse(folderOnlyRules("file:///a%20b/c.d+e/"));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  // The dot and the plus come back escaped; the C++ literal doubles each backslash.
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^file:///a%20b/c\\.d\\+e/");
  EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
}

}  // namespace
}  // namespace talvo::platform::webkit
