#include "platform/gtk/frame_relay.h"

#include <nlohmann/json.hpp>

#include "platform/gtk/relay_scripts.h"

namespace talvo::platform::gtk {

namespace {

// Each script is a function expression; the call with the names and the event
// prefix completes it.
std::string withArguments(const char* script, const std::vector<std::string>& handlerNames) {
  std::string source(script);
  source += "(";
  source += nlohmann::json(handlerNames).dump();
  source += ", ";
  source += nlohmann::json(kRelayEventPrefix).dump();
  source += ");\n";
  return source;
}

}  // namespace

std::string pageShimSource(const std::vector<std::string>& handlerNames) {
  return withArguments(scripts::kPageShim, handlerNames);
}

std::string relayWorldSource(const std::vector<std::string>& handlerNames) {
  return withArguments(scripts::kRelayWorld, handlerNames);
}

}  // namespace talvo::platform::gtk
