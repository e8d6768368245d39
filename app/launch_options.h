// What the process was started with, read once at launch. Pure; main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvo {

// The development flag: "--development" among the arguments, or else the
// environment variable TALVO_DEV_MODE equal to exactly "1".
bool developmentFlag(const std::vector<std::string>& arguments, const std::optional<std::string>& devMode);

}  // namespace talvo
