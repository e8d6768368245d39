// The frame relay. WebKitGTK hands a script message to the native side without
// saying which frame posted it, so page messages travel through two injected
// scripts (page_shim.js and relay_world.js): the page world posts as usual, and
// an isolated world that page code cannot reach adds the facts about the
// posting frame before the message reaches the native handler, which exists
// in that world only.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace talvo::platform::gtk {

// The isolated script world that holds the native handlers and the relay.
inline constexpr const char* kRelayWorld = "talvo-relay";
// Event type prefix between the two worlds; the handler name follows it.
inline constexpr const char* kRelayEventPrefix = "talvo-relay-message:";

// The page-world shim that defines window.webkit.messageHandlers.<name> for
// each name, ready to inject at document start.
std::string pageShimSource(const std::vector<std::string>& handlerNames);

// The isolated-world relay for the same names, ready to inject at document
// start into kRelayWorld.
std::string relayWorldSource(const std::vector<std::string>& handlerNames);

}  // namespace talvo::platform::gtk
