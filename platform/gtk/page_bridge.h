// The page bridge's UI-process half. Page messages come from the web
// extension (web_extension/): it defines window.webkit.messageHandlers in
// the page world of every frame and sends the posts of one turn of its main
// loop, each with the facts about its frame read from WebKit, as one user
// message (a batch) to the view. This side tells a web context where the
// extension is and which handler names its pages get, and reads the messages.
//
// Threads: main thread (attachPageBridge); readPageMessage, readPageBatch and
// readUserAct are pure functions, any thread; a UserActs belongs to the thread
// that uses it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_view.h"

namespace talvo::platform::gtk {

// Makes the web processes of context load the extension from extensionDir
// and give their pages the handler names. A context's names are those of
// every view attached to it before its web process started; maxLength is the
// longest body (UTF-16 code units of its JSON text) the page world passes on,
// the largest asked for.
void attachPageBridge(WebKitWebContext* context, const std::string& extensionDir,
                      const std::vector<std::string>& handlerNames, std::size_t maxLength);

// One page post as the extension sends it, an entry of a batch.
struct PageMessage {
  std::string_view handler;  // points into the message's parameters
  FrameFacts frame;
  std::string_view bodyJSON;  // points into the message's parameters
};

// Reads one post (the value of a batch entry). Empty when it is not the
// extension's shape, or the body is longer than maxBodyBytes (checked before
// anything else is read).
std::optional<PageMessage> readPageMessage(GVariant* parameters, std::size_t maxBodyBytes);

// Reads a batch's parameters: the entries that read as page posts
// (readPageMessage, each with its own facts and bound), in posting order; an
// entry that does not read is left out alone. None when the parameters are
// not a batch or hold more entries than a batch may. The bodies point into
// the parameters.
std::vector<PageMessage> readPageBatch(GVariant* parameters, std::size_t maxBodyBytes);

// Reads a user act's parameters: the frame facts. Empty when they are not
// the extension's shape.
std::optional<FrameFacts> readUserAct(GVariant* parameters);

// A user act as the view heard it.
struct Activation {
  FrameFacts frame;
  std::int64_t microseconds = 0;  // monotonic time of arrival
};

// How long after a user's act a page may still open a file chooser: WebKit's
// transient user activation lasts 5 seconds; one more for the way here.
inline constexpr std::int64_t kActivationLifetimeMicroseconds = 6'000'000;

// The user's acts as far as the file chooser rule needs them: the latest act
// in the main frame and the latest in any other frame. An earlier act of
// either kind can change no answer of the rule, so however many acts a page
// brings about, two are kept.
//
// Threads: one thread (the view's main thread).
class UserActs {
 public:
  // An act that arrived at microseconds, monotonic time no earlier than the
  // acts noted before.
  void note(FrameFacts frame, std::int64_t microseconds);

  // The frame a file chooser asked for at time now is put down to.
  // WebKitGTK does not say which frame asked. A frame inside the page that
  // the user acted in during the lifetime may be the one asking, and its
  // facts are taken (the latest such act); failing that, the main frame's
  // latest act in the lifetime; with no act in it, a frame that cannot be
  // told (empty facts).
  FrameFacts chooserFrame(std::int64_t now) const;

 private:
  std::optional<Activation> mainFrame_;
  std::optional<Activation> otherFrame_;
};

}  // namespace talvo::platform::gtk
