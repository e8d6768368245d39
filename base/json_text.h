// Compact JSON text written straight from simdjson's parsed document, without
// building the value type first: the bytes are those compactJson gives for the
// value parseJson makes of the same text (object keys in byte order, the last
// of equal keys kept, numbers and strings as the value type writes them).
// For large texts that are read once and written again, such as the lab's
// tick answers, this costs a fraction of a parse into the value type.
//
// Pure functions; any thread.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace talvo {

// Appends s as a JSON string, quoted and escaped as compactJson escapes it.
// s must be valid UTF-8.
void appendJsonString(std::string_view s, std::string& out);

// Appends the compact text of element. False, with out holding part of it,
// where parseJson refuses the value: a key or string holding a lone surrogate.
// The document must come from a parse that parseJson reads the same way: one
// that succeeded (texts simdjson refuses for a number too wide are read by
// parseJson through another parser).
bool appendCompactJson(simdjson::dom::element element, std::string& out);

// A member an object is written with in place of its own members of that key,
// its value given as compact JSON text.
struct SetMember {
  std::string_view key;
  std::string_view text;
};

// Where a member's value was written in out: [start, end).
using MemberWritten = std::function<void(std::string_view key, simdjson::dom::element value, std::size_t start,
                                         std::size_t end)>;

// Appends an object as appendCompactJson does, with set (when given) as one
// of its members, and tells written (when given) where each of the other
// members' values went.
bool appendCompactObject(simdjson::dom::object object, const SetMember* set, const MemberWritten& written,
                         std::string& out);

// Whether s holds a lone surrogate as simdjson leaves it (the three bytes
// ED A0..BF xx), which parseJson refuses.
bool holdsLoneSurrogate(std::string_view s);

}  // namespace talvo
