#include "app/navigation_rules.h"

#include <glib.h>

#include <memory>

namespace talvo {

std::optional<UrlParts> parseUrl(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string text(url);
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error),
                                                     g_uri_unref);
  if (!uri) {
    g_error_free(error);
    return std::nullopt;
  }
  UrlParts parts;
  // GUri lowercases the scheme; the rules compare it as written.
  parts.scheme = std::string(url.substr(0, colon));
  const char* host = g_uri_get_host(uri.get());
  parts.host = host ? host : "";
  parts.port = g_uri_get_port(uri.get());
  parts.path = g_uri_get_path(uri.get());
  return parts;
}

bool serviceHostURL(std::string_view url, std::string_view serviceHost, bool checkPort) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || parts->host != serviceHost) return false;
  return !checkPort || parts->port == -1 || parts->port == 443;
}

bool trustedHomeURL(std::string_view url, std::string_view serviceHost) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || parts->host != serviceHost) return false;
  if (parts->port != -1 && parts->port != 443) return false;
  return parts->path == kHomePath || parts->path == kHomePathSlash;
}

std::string homeURL(std::string_view serviceHost) {
  return "https://" + std::string(serviceHost) + std::string(kHomePath);
}

bool pagePostPassesGate(const platform::FrameFacts& frame, const nlohmann::json& body, bool fromMainView,
                        std::string_view viewURL, std::string_view serviceHost) {
  if (!body.is_object() || !fromMainView) return false;
  if (!trustedHomeURL(frame.url, serviceHost) || !trustedHomeURL(viewURL, serviceHost)) return false;
  if (!frame.isMainFrame || frame.protocol != "https" || frame.host != serviceHost) return false;
  auto type = body.find("type");
  return type != body.end() && type->is_string();
}

NavigationDecision decideNavigation(platform::ViewKind view, const platform::NavigationAction& action,
                                    std::string_view serviceHost, std::string_view labStartFile) {
  if (view == platform::ViewKind::Lab) {
    std::optional<UrlParts> parts = parseUrl(action.url);
    return {parts && parts->scheme == "file" && parts->path == labStartFile, false};
  }
  if (action.targetIsMainFrame && trustedHomeURL(action.url, serviceHost)) return {true, false};
  if (action.targetIsMainFrame && action.url == "about:blank") return {true, false};
  if (action.type == platform::NavigationType::LinkActivated && serviceHostURL(action.url, serviceHost, true)) {
    return {false, true};
  }
  return {};
}

}  // namespace talvo
