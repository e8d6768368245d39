// The JSON value type and the small readers that every page-facing feature
// uses: lossless parsing, compact text, typed member access, UTF-16 lengths
// and the flag reading of "value" fields. Pure functions; any thread.
//
// The value type is only declared here, so that headers can name it cheaply;
// a source file that reads or builds values includes base/json_value.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

using Json = nlohmann::json;

// Number of UTF-16 code units of a valid UTF-8 text (a 4-byte sequence counts 2).
std::size_t utf16Length(std::string_view utf8);

// How deep values may nest: the top-level value is at depth 1, a value inside
// it at depth 2. Deeper texts are refused, so that nothing that walks a parsed
// value by recursion (compactJson, comparisons) can run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 1024;

// Parses any JSON text into the value type. Empty on error, when a string
// holds a lone surrogate (the value could not be represented without loss),
// and when a value lies deeper than kMaxJsonDepth.
std::optional<Json> parseJson(std::string_view text);

// Spare capacity after a string's text that lets the parser read the string in
// place instead of copying it first (the parser reads a little past the end).
inline constexpr std::size_t kJsonReadPadding = 64;

// The same, reading the text in place when the string has kJsonReadPadding
// spare capacity after it: a page message's body is parsed without a copy.
std::optional<Json> parseJson(const std::string& text);
std::optional<Json> parseJson(const char* text);

// Compact JSON text of a value; empty when it cannot be serialised (a string
// that is not valid UTF-8).
std::optional<std::string> compactJson(const Json& value);

// A member of an object, or nullptr when the value is not an object or has no
// such member.
const Json* member(const Json& object, const char* key);

// The member when it is a string, else nullptr.
const std::string* stringMember(const Json& object, const char* key);

// Reads a page message's flag: JSON booleans as they are, numbers by being
// non-zero, strings by their first significant character, and anything else
// (missing, null, arrays, objects) as false.
bool readBool(const Json* value);

}  // namespace talvo
