// The trusted home check: the one address the main view may show and the
// only one whose messages pass the gate. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::string_view kHomePath = "/trial/1.1.1/preview";
inline constexpr std::string_view kHomePathSlash = "/trial/1.1.1/preview/";

// True when the path, decoded, is the home path with or without the trailing
// slash.
bool isHomePath(std::string_view path);

// Scheme "https", host equal to serviceHost (case-sensitive), no port or 443,
// and a percent-decoded path equal to the home path with or without the
// trailing slash. Query, fragment and user information are not looked at.
bool trustedHomeURL(std::string_view url, std::string_view serviceHost);

// Scheme "https" and host equal to serviceHost; with checkPort also no port or
// port 443.
bool serviceHostURL(std::string_view url, std::string_view serviceHost, bool checkPort);

// The home URL that load() asks for.
std::string homeURL(std::string_view serviceHost);

}  // namespace talvo
