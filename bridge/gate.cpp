/*
 * Decides from plain values whether a message or a file input may go further, keeping no state
 * between calls.
 */
#include "bridge/gate.h"

#include "bridge/trusted_home.h"

namespace talvo {

bool pageFramePassesGate(const FrameFacts& frame, bool fromMainView, std::string_view viewURL,
                         std::string_view serviceHost) {
  if (!fromMainView) return false;
  // Both URLs go through the same check, which also limits the port: a view at port 8443 fails
  // here whatever the frame's origin fields say.
  if (!trustedHomeURL(frame.url, serviceHost) || !trustedHomeURL(viewURL, serviceHost)) return false;
  return frame.isMainFrame && frame.protocol == "https" && frame.host == serviceHost;
}

bool fileInputPassesGate(const FrameFacts& frame, std::string_view viewURL, std::string_view serviceHost) {
  return trustedHomeURL(frame.url, serviceHost) && trustedHomeURL(viewURL, serviceHost) && frame.isMainFrame &&
         frame.protocol == "https" && frame.host == serviceHost;
}

bool pageBodyPassesGate(const Json& body) { return stringMember(body, "type") != nullptr; }

bool originPortAllowed(const FrameFacts& frame) { return frame.port == 0 || frame.port == 443; }

}  // namespace talvo
