/*
 * Builds the JavaScript source for both script worlds and interprets what comes back from them.
 * Both builders go through withArguments, so the two worlds receive the same event prefix. On the
 * way back, readRelayedText turns a posted text into frame facts plus a raw body, and
 * fileChooserFrame picks one frame from recorded acts. Nothing is kept between calls.
 */
#include "platform/gtk/frame_relay.h"

#include <nlohmann/json.hpp>

#include "platform/gtk/relay_scripts.h"

namespace talvo::platform::gtk {

namespace {

// Each script is a function expression; the call with the names, the event
// prefix and any further arguments completes it.
std::string withArguments(const char* script, const std::vector<std::string>& handlerNames,
                          const std::string& more = {}) {
  std::string source(script);
  source += "(";
  // Dumping as JSON quotes and escapes the names, so they arrive as JavaScript literals: names a
  // and b give (["a","b"], "talvo-relay-message:");
  source += nlohmann::json(handlerNames).dump();
  source += ", ";
  source += nlohmann::json(kRelayEventPrefix).dump();
  source += more;
  source += ");\n";
  return source;
}

}  // namespace

std::string pageShimSource(const std::vector<std::string>& handlerNames) {
  return withArguments(scripts::kPageShim, handlerNames);
}

std::string relayWorldSource(const std::vector<std::string>& handlerNames, std::size_t maxLength) {
  return withArguments(scripts::kRelayWorld, handlerNames,
                       ", " + std::to_string(maxLength) + ", " + nlohmann::json(kActivationHandler).dump());
}

FrameFacts fileChooserFrame(const std::vector<Activation>& acts, std::int64_t now) {
  const FrameFacts* mainFrame = nullptr;
  for (auto act = acts.rbegin(); act != acts.rend(); ++act) {
    // Newest first, so the first act too old ends the search; this relies on acts being in time
    // order. An act exactly 6,000,000 microseconds old still counts.
    if (now - act->microseconds > kActivationLifetimeMicroseconds) break;
    if (!act->frame.isMainFrame) return act->frame;
    if (!mainFrame) mainFrame = &act->frame;
  }
  return mainFrame ? *mainFrame : FrameFacts{};
}

std::optional<RelayedText> readRelayedText(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return std::nullopt;
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  // With exceptions off, malformed JSON yields a discarded value, which the is_object test
  // rejects.
  const nlohmann::json facts = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
  if (!facts.is_object() || facts.size() != 5) return std::nullopt;
  auto field = [&](const char* key) { auto it = facts.find(key); return it == facts.end() ? nullptr : &*it; };
  const nlohmann::json* isMain = field("isMainFrame");
  const nlohmann::json* url = field("url");
  const nlohmann::json* protocol = field("protocol");
  const nlohmann::json* host = field("host");
  const nlohmann::json* port = field("port");
  // Five entries and five required keys together rule out extra fields. The unsigned test refuses
  // negative and fractional ports, and the limit keeps the later cast to int lossless.
  if (!isMain || !isMain->is_boolean() || !url || !url->is_string() || !protocol || !protocol->is_string() ||
      !host || !host->is_string() || !port || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
    return std::nullopt;
  }
  RelayedText relayed;
  relayed.frame.isMainFrame = isMain->get<bool>();
  relayed.frame.url = url->get<std::string>();
  relayed.frame.protocol = protocol->get<std::string>();
  relayed.frame.host = host->get<std::string>();
  relayed.frame.port = static_cast<int>(port->get<std::uint64_t>());
  // A view into the caller's text, which must outlive the result.
  relayed.bodyJSON = text.substr(newline + 1);
  return relayed;
}

}  // namespace talvo::platform::gtk
