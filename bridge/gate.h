// The common gate that every "talvoMac" message passes before it is routed,
// and the origin port rule that some types add. Pure functions; any thread.
#pragma once

#include <string_view>

#include "base/frame_facts.h"
#include "base/json.h"

namespace talvo {

// The common gate for a "talvoMac" message, in two halves so that the frame
// facts are checked before the body is parsed. The frame half: it was posted
// by the main view (fromMainView), both the posting frame's URL and the view's
// current URL are the trusted home page, the frame is the main frame, and its
// origin is https on the service host.
bool pageFramePassesGate(const FrameFacts& frame, bool fromMainView, std::string_view viewURL,
                         std::string_view serviceHost);
// Whether a page's file input may open the file chooser, checked in this
// order: the asking frame's URL and the view's current URL are the trusted
// home page, the frame is the main frame, its origin's protocol is https and
// its host the service host.
bool fileInputPassesGate(const FrameFacts& frame, std::string_view viewURL, std::string_view serviceHost);
// The body half: the body is an object and its "type" is a string.
bool pageBodyPassesGate(const Json& body);

// The origin port rule: the posting frame's origin uses the default port (0)
// or 443 written out.
bool originPortAllowed(const FrameFacts& frame);

}  // namespace talvo
