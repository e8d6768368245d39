// The application menu: its items, in order, and the commands they send to the
// controller. Main thread.
#pragma once

#include <vector>

#include "platform/application.h"

namespace talvo {

inline constexpr const char* kCommandAbout = "about";
inline constexpr const char* kCommandReload = "reload";
inline constexpr const char* kCommandHide = "hide";
inline constexpr const char* kCommandQuit = "quit";

std::vector<platform::MenuItem> appMenu();

}  // namespace talvo
