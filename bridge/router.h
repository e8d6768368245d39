// The dispatcher's routing table: which feature serves which page message
// type, and the further frame condition each type adds to the common gate.
// The controller registers the whole table at launch; route() is given only
// messages that passed the gate.
//
// Threads: main thread only. Lifetime: the handlers may refer to the objects
// that own the router, which outlives none of them.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/message.h"
#include "platform/shared_text.h"

namespace talvo {

class Router {
 public:
  enum class Origin {
    Any,          // no further condition
    DefaultPort,  // the origin port rule (bridge/gate.h)
  };
  using Handler = std::function<void(RelayedMessage& message)>;
  // Takes a body still unparsed, for a queue to read off the main thread.
  using TextHandler = std::function<void(platform::SharedText text)>;

  // Registers types, each once; a type given again keeps its first row.
  void add(std::initializer_list<std::string_view> types, Origin origin, Handler handler);
  // The same for a protocol's list of types.
  void add(std::span<const char* const> types, Origin origin, Handler handler);
  // Hands the message to its row's handler. False when its type has no row
  // or the row's condition fails: the message is dropped.
  bool route(RelayedMessage& message) const;

  // A row for a type with no further condition whose bodies may go on as
  // text: a body that lastMemberType (bridge/message.h) reads that type off
  // is handed over unparsed. Its handler must parse it and drop what does not
  // parse, as route() would never have seen it.
  void addText(std::string_view type, TextHandler handler);
  // Hands the text to its text row, leaving it moved from. False, with the
  // text untouched, when the text names no text row: it is parsed and routed.
  bool routeText(platform::SharedText& text) const;

 private:
  struct Row {
    Origin origin;
    Handler handler;
  };
  std::unordered_map<std::string, Row> rows_;
  std::unordered_map<std::string, TextHandler> textRows_;
};

}  // namespace talvo
