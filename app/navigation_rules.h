// The navigation decision table. A pure function of its arguments; main
// thread (it is cheap and keeps no state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/trusted_home.h"
#include "platform/web_view.h"

namespace talvo {

struct NavigationDecision {
  bool allow = false;
  bool openInBrowser = false;  // cancel, and open the URL in the default browser
};

// Which of the application's views a navigation is for.
enum class ViewRole { Main, Lab };

// The decision table for a navigation action of the main view or the lab view.
// labStartFile is the absolute path of the lab's start file.
NavigationDecision decideNavigation(ViewRole view, const platform::NavigationAction& action,
                                    std::string_view serviceHost, std::string_view labStartFile);

}  // namespace talvo
