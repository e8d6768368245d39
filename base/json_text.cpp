/*
 * Writes parsed simdjson elements straight to compact JSON text, in the value type's number,
 * escape and key-order form, without building a Json value first. appendCompactJson and
 * appendCompactObject call each other for nested values and append to one shared string. When a
 * lone surrogate makes them return false, the text written so far stays in out, so a caller has to
 * discard it.
 */
#include "base/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <nlohmann/detail/conversions/to_chars.hpp>
#include <utility>
#include <vector>

namespace talvo {

namespace {

// The escape of each byte in a JSON string as the value type writes it: the
// short forms, \u00xx for the other control characters, nothing for the rest
// (UTF-8 sequences are copied as they are).
constexpr std::array<const char*, 256> kEscapes = [] {
  // Entries left null mean "copy the byte", which also covers DEL and the slash.
  std::array<const char*, 256> table{};
  constexpr const char* kControl[32] = {"\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006",
                                        "\\u0007", "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",
                                        "\\u000e", "\\u000f", "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014",
                                        "\\u0015", "\\u0016", "\\u0017", "\\u0018", "\\u0019", "\\u001a", "\\u001b",
                                        "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int c = 0; c < 32; ++c) table[c] = kControl[c];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  return table;
}();

void appendDouble(double value, std::string& out) {
  // The value type's own shortest round-trip form ("1.0", "1e+20", "-0.0").
  // A parsed number is always finite.
  std::array<char, 64> buffer;
  // std::to_chars would write 1.0 as "1", turning a double into an integer for the next reader.
  // The result has no terminating NUL, so its length comes from the returned end.
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

template <typename Integer>
void appendInteger(Integer value, std::string& out) {
  std::array<char, 24> buffer;
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  static_cast<void>(error);  // 24 characters hold any 64-bit integer
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace

// In UTF-8 the lead byte ED covers U+D000 to U+DFFF, and a second byte from A0 up means a
// surrogate: ED 9F BF is U+D7FF and passes, ED A0 80 is U+D800 and is reported. ED cannot be a
// continuation byte, so each hit in otherwise well-formed text starts a sequence.
bool holdsLoneSurrogate(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\xED', static_cast<std::size_t>(end - p))))) {
    if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
    ++p;
  }
  return false;
}

// Plain bytes are copied in runs, not one by one. For a"b the quote at index 1 appends a and the
// escape and moves run to 2; the final append adds b.
void appendJsonString(std::string_view s, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* escape = kEscapes[static_cast<unsigned char>(s[i])];
    if (!escape) continue;
    out.append(s.data() + run, i - run).append(escape);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run).push_back('"');
}

bool appendCompactObject(simdjson::dom::object object, const SetMember* set, const MemberWritten& written,
                         std::string& out) {
  // The value type keeps its members in key order, the last of equal keys
  // replacing the others; a set member replaces every one of its key.
  struct Member {
    std::string_view key;
    simdjson::dom::element value;
  };
  std::vector<Member> members;
  members.reserve(object.size() + 1);
  for (auto field : object) {
    if (holdsLoneSurrogate(field.key)) return false;
    if (!set || field.key != set->key) members.push_back({field.key, field.value});
  }
  // The empty element is a placeholder: the loop below writes set->text for this key and does not
  // read the value.
  if (set) members.push_back({set->key, {}});
  // The sort must be stable: equal keys stay in document order, so skipping all but the last of a
  // group keeps the latest value. {"b":1,"a":2,"a":3} becomes {"a":3,"b":1}.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (i + 1 < members.size() && members[i + 1].key == m.key) continue;
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(m.key, out);
    out.push_back(':');
    if (set && m.key == set->key) {
      // Copied verbatim, without escaping or checks, so the text must already be compact JSON.
      out.append(set->text);
      continue;
    }
    // The callback gets offsets into out that enclose the value's text without its key. Offsets
    // stay valid when out grows and reallocates, where pointers would not.
    const std::size_t start = out.size();
    if (!appendCompactJson(m.value, out)) return false;
    if (written) written(m.key, m.value, start, out.size());
  }
  out.push_back('}');
  return true;
}

bool appendCompactJson(simdjson::dom::element element, std::string& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT:
      // Nested objects get no set member and an empty callback, so both apply to the outermost
      // object alone.
      return appendCompactObject(simdjson::dom::object(element), nullptr, {}, out);
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (auto item : simdjson::dom::array(element)) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendCompactJson(item, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case element_type::STRING: {
      std::string_view s = element.get_string().value_unsafe();
      if (holdsLoneSurrogate(s)) return false;
      appendJsonString(s, out);
      return true;
    }
    case element_type::INT64:
      appendInteger(element.get_int64().value_unsafe(), out);
      return true;
    case element_type::UINT64:
      appendInteger(element.get_uint64().value_unsafe(), out);
      return true;
    case element_type::DOUBLE:
      appendDouble(element.get_double().value_unsafe(), out);
      return true;
    case element_type::BOOL:
      out.append(element.get_bool().value_unsafe() ? "true" : "false");
      return true;
    case element_type::NULL_VALUE:
      out.append("null");
      return true;
  }
  return false;
}

}  // namespace talvo
