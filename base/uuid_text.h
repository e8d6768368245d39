// The text form of the random UUIDs that name our files. Any thread; no
// state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvo {

// 8-4-4-4-12 upper-case hexadecimal digits with hyphens, as uuid_unparse_upper
// writes them: the only form our file names carry.
inline bool canonicalUpperUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A fresh random UUID in that form.
std::string randomUpperUUID();

}  // namespace talvo
