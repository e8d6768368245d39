// What the dispatcher hands to the features, and how answers go back: a page
// message with its frame facts, and the page-callback script form with the
// callbacks the page defines. Pure functions; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/frame_facts.h"
#include "base/json.h"
#include "protocol/file_transfer.h"
#include "protocol/lab_owner.h"
#include "protocol/login.h"

namespace talvo {

// A page message: trustworthy frame facts and the parsed body, never null.
// The body is shared and never changed, so a handler can keep it for work on
// another queue without a copy.
struct RelayedMessage {
  FrameFacts frame;
  std::shared_ptr<const Json> body;
};

// The type a body names in its last member, read without parsing: the text
// ends in `,"type":"T"}` or is `{"type":"T"}`, with T of ASCII letters, digits
// and "_" (as JSON.stringify writes an object whose type was set last). If
// the text is JSON at all, its type is then T: a text ending so closes the
// top-level object with that member, and of equal keys the last one counts.
// Empty for any other text.
std::optional<std::string_view> lastMemberType(std::string_view text);

// The page functions that answers are passed to, each called with optional
// chaining so that a page without it is left alone.
inline constexpr std::string_view kFileResultCall = protocol::file_transfer::kResultCall;
inline constexpr std::string_view kCredentialResultCall = protocol::login::kResultCall;
inline constexpr std::string_view kLabOwnerAccessCall = protocol::lab_owner::kResultCall;

// "<prefix><compact JSON>)", e.g. pageCall(kFileResultCall, reply). Empty when
// the value cannot be serialised.
std::optional<std::string> pageCall(std::string_view prefix, const Json& value);

}  // namespace talvo
