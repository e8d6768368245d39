/*
 * Builds a two-rule JSON list in which a block of every URL comes first and an exception for one
 * folder's URL prefix comes second.
 */
#include "platform/webkit/content_rules.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace talvo::platform::webkit {

namespace {

// Regular expression text matching the characters of literal exactly.
std::string escapedPattern(const std::string& literal) {
  std::string pattern;
  for (char c : literal) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

std::string folderOnlyRules(const std::string& folderURL) {
  nlohmann::json rules = nlohmann::json::array();
  // The order matters: ignore-previous-rules cancels only the rules listed before it, so the block
  // has to come first.
  rules.push_back({{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}});
  rules.push_back(
      {{"trigger", {{"url-filter", "^" + escapedPattern(folderURL)}, {"url-filter-is-case-sensitive", true}}},
       {"action", {{"type", "ignore-previous-rules"}}}});
  return rules.dump();
}

}  // namespace talvo::platform::webkit
