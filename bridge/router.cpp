/*
 * Keeps two tables from type to handler, one for parsed messages and one for unparsed text, and
 * drops whatever finds no row.
 */
#include "bridge/router.h"

#include "bridge/gate.h"

namespace talvo {

void Router::add(std::initializer_list<std::string_view> types, Origin origin, Handler handler) {
  // The handler is copied into each row, not moved, because the later types in the list need it
  // too.
  for (std::string_view type : types) rows_.try_emplace(std::string(type), Row{origin, handler});
}

void Router::add(std::span<const char* const> types, Origin origin, Handler handler) {
  for (std::string_view type : types) rows_.try_emplace(std::string(type), Row{origin, handler});
}

bool Router::route(RelayedMessage& message) const {
  const std::string* type = stringMember(*message.body, "type");
  if (!type) return false;
  auto row = rows_.find(*type);
  if (row == rows_.end()) return false;
  if (row->second.origin == Origin::DefaultPort && !originPortAllowed(message.frame)) return false;
  row->second.handler(message);
  return true;
}

void Router::addText(std::string_view type, TextHandler handler) {
  textRows_.try_emplace(std::string(type), std::move(handler));
}

bool Router::routeText(platform::SharedText& text) const {
  const std::optional<std::string_view> type = lastMemberType(text.view());
  if (!type) return false;
  // The type is a view into the text, so the lookup is finished before the text is moved to the
  // handler; after that the view must not be read.
  auto row = textRows_.find(std::string(*type));
  if (row == textRows_.end()) return false;
  row->second(std::move(text));
  return true;
}

}  // namespace talvo
