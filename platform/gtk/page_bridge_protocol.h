// What the page bridge's two halves agree on: the web-process extension
// (web_extension/) and the view in the UI process (page_bridge.h).
//
// Constants only; any thread, either process.
#pragma once

#include <cstddef>

namespace talvo::platform::gtk::bridge {

// The extension's settings, the web context's initialisation user data:
// the handler names the page world gets and the longest body, in UTF-16 code
// units of its JSON text, that a post may carry.
inline constexpr const char* kSettingsType = "(ast)";

// One page post: the handler name, the posting frame's facts as read when
// it posted (main frame, document URL, origin protocol, host and port, 0 for
// the scheme's default) and the body's JSON text as UTF-8 bytes.
inline constexpr const char* kMessageType = "(sbsssqay)";

// The posts of one page in one turn of the web process's main loop, web
// process to UI process, in posting order: each entry a variant that holds
// one post (kMessageType). A batch holds at most kMaxBatchEntries entries; an
// entry that would take it past kMaxBatchBytes (the entries' serialised size)
// starts the next batch, so only an entry that is alone may be larger.
inline constexpr const char* kBatchMessageName = "talvo.page-messages";
inline constexpr const char* kBatchType = "av";
inline constexpr std::size_t kMaxBatchEntries = 256;
inline constexpr std::size_t kMaxBatchBytes = std::size_t{2} << 20;

// One act of the user, web process to UI process: the facts of the frame
// the user acted in, as in a page post. Acts are noted from the extension's
// own world (user_acts.js) and from the page world's click, dispatchEvent and
// showPicker, which no page code can reach or replace. Focus that moved from the main frame into
// a frame inside it is an act in a frame that cannot be told: not the main
// frame, every other fact empty.
inline constexpr const char* kActMessageName = "talvo.user-act";
inline constexpr const char* kActMessageType = "(bsssq)";

// A script to evaluate in the page world of the page's main frame, UI
// process to web process: the script's UTF-8 bytes (kEvaluateTextType). The
// reply, under the same name, holds the value's UTF-8 bytes when it is a
// string, and no parameters when it is not or the script threw.
inline constexpr const char* kEvaluateTextMessageName = "talvo.evaluate-text";
inline constexpr const char* kEvaluateTextType = "ay";

// The isolated script world in which the extension reads the frame's origin
// and notes the user's acts.
inline constexpr const char* kFactsWorld = "talvo-frame-facts";

}  // namespace talvo::platform::gtk::bridge
