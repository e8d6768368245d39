// Helpers shared by everything that reads page messages or answers pages:
// UTF-16 lengths, lossless JSON parsing of page message bodies, compact JSON text and the
// page-callback script form. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace talvo {

using Json = nlohmann::json;

// Number of UTF-16 code units of a valid UTF-8 text (a 4-byte sequence counts 2).
std::size_t utf16Length(std::string_view utf8);

// A page message: trustworthy frame facts and the parsed body.
struct RelayedMessage {
  platform::FrameFacts frame;
  Json body;
};

// Parses any JSON text into the value type. Empty on error, and when a string
// holds a lone surrogate (the value could not be represented without loss).
std::optional<Json> parseJson(std::string_view text);

// Compact JSON text of a value; empty when it cannot be serialised (a string
// that is not valid UTF-8).
std::optional<std::string> compactJson(const Json& value);

// "<prefix><compact JSON>)", e.g. pageCall("window.talvoFileResult?.(", reply).
// Empty when the value cannot be serialised.
std::optional<std::string> pageCall(std::string_view prefix, const Json& value);

// A member of an object, or nullptr when the value is not an object or has no
// such member.
const Json* member(const Json& object, const char* key);

// The member when it is a string, else nullptr.
const std::string* stringMember(const Json& object, const char* key);

}  // namespace talvo
