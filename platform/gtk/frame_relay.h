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
#include <cstdint>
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

// The native handler, in kRelayWorld only, that hears where the user last
// acted: the relay's frame facts with the body null.
inline constexpr const char* kActivationHandler = "talvo-activation";

// The isolated-world relay for the same names, ready to inject at document
// start into kRelayWorld. It drops bodies longer than maxLength code units.
std::string relayWorldSource(const std::vector<std::string>& handlerNames, std::size_t maxLength);

// Where the user acted (see relay_world.js), as the native side heard it.
struct Activation {
  FrameFacts frame;
  std::int64_t microseconds = 0;  // monotonic time of arrival
};

// How long after a user's act a page may still open a file chooser: WebKit's
// transient user activation lasts 5 seconds; one more for the way here.
inline constexpr std::int64_t kActivationLifetimeMicroseconds = 6'000'000;

// The frame a file chooser asked for at time now is put down to, from the
// acts heard before it, oldest first. WebKitGTK does not say which frame asked.
// A frame inside the page that the user acted in during the lifetime may be
// the one asking, and its facts are taken (the latest such act); failing
// that, the main frame's latest act in the lifetime; with no act in it, a
// frame that cannot be told (empty facts).
FrameFacts fileChooserFrame(const std::vector<Activation>& acts, std::int64_t now);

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
