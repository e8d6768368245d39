/*
 * Decides the flag from the passed values alone; without the argument, a value such as "true"
 * leaves it off.
 */
#include "app/launch_options.h"

#include <algorithm>

namespace talvo {

bool developmentFlag(const std::vector<std::string>& arguments, const std::optional<std::string>& devMode) {
  if (std::find(arguments.begin(), arguments.end(), "--development") != arguments.end()) return true;
  return devMode && *devMode == "1";
}

}  // namespace talvo
