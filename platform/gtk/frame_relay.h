// The frame relay. WebKitGTK hands a script message to the native side without
// saying which frame posted it, so page messages travel through two injected
// scripts (page_shim.js and relay_world.js): the page world posts as usual, and
// an isolated world that page code cannot reach adds the facts about the
// posting frame before the message reaches the native handler, which exists
// in that world only.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace talvo::platform::gtk {

// The isolated script world that holds the native handlers and the relay.
inline constexpr const char* kRelayWorld = "talvo-relay";
// Event type prefix between the two worlds; the handler name follows it.
inline constexpr const char* kRelayEventPrefix = "talvo-relay-message:";

// The page-world shim that defines window.webkit.messageHandlers.<name> for
// each name, ready to inject at document start.
std::string pageShimSource(const std::vector<std::string>& handlerNames);

// The isolated-world relay for the same names, ready to inject at document
// start into kRelayWorld. It drops bodies longer than maxLength code units.
std::string relayWorldSource(const std::vector<std::string>& handlerNames, std::size_t maxLength);

// What the relay posted: the frame facts and the body's JSON text.
struct RelayedText {
  FrameFacts frame;
  std::string_view bodyJSON;
};

// Reads the relay's text: the JSON of the frame facts, a line break, the body.
// Empty when the text is longer than maxBytes (checked first) or the facts
// are not exactly the relay's shape. The body stays unparsed.
std::optional<RelayedText> readRelayedText(std::string_view text, std::size_t maxBytes);

}  // namespace talvo::platform::gtk
