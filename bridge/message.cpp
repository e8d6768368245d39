/*
 * Reads a message's type off the raw end of its text and builds the script text that calls back
 * into the page.
 */
#include "bridge/message.h"

namespace talvo {

std::optional<std::string_view> lastMemberType(std::string_view text) {
  constexpr std::string_view kKey = "\"type\":\"";
  // 12 characters at least: the 8 of the key, one before it, one of type and the closing two, as
  // in {"type":"T"}.
  if (text.size() < kKey.size() + 4 || !text.ends_with("\"}")) return std::nullopt;
  const std::size_t end = text.size() - 2;
  std::size_t start = end;
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (start > 0 && plain(text[start - 1])) --start;
  // An empty type is refused, and start must be at least 9 so that text[key - 1] below stays
  // inside the text.
  if (start == end || start < kKey.size() + 1) return std::nullopt;
  const std::size_t key = start - kKey.size();
  if (text.substr(key, kKey.size()) != kKey) return std::nullopt;
  // A member after an earlier one, or the object's only member.
  if (text[key - 1] != ',' && !(key == 1 && text[0] == '{')) return std::nullopt;
  // The result points into the caller's text and is valid only as long as that text is.
  return text.substr(start, end - start);
}

std::optional<std::string> pageCall(std::string_view prefix, const Json& value) {
  std::optional<std::string> text = compactJson(value);
  if (!text) return std::nullopt;
  std::string script;
  script.reserve(prefix.size() + text->size() + 1);
  script.append(prefix).append(*text).push_back(')');
  return script;
}

}  // namespace talvo
