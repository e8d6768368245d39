// Facts about the frame that posted a page message, computed where page code
// cannot reach them. A plain value; any thread.
#pragma once

#include <string>

namespace talvo {

struct FrameFacts {
  bool isMainFrame = false;
  std::string url;       // the posting frame's document URL
  std::string protocol;  // origin scheme without ":", empty for an opaque origin
  std::string host;      // origin host, empty for an opaque origin
  int port = 0;          // origin port, 0 for the scheme's default port
};

}  // namespace talvo
