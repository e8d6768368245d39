#include "bridge/message.h"

namespace talvo {

std::optional<std::string> pageCall(std::string_view prefix, const Json& value) {
  std::optional<std::string> text = compactJson(value);
  if (!text) return std::nullopt;
  std::string script;
  script.reserve(prefix.size() + text->size() + 1);
  script.append(prefix).append(*text).push_back(')');
  return script;
}

}  // namespace talvo
