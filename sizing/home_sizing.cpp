/*
 * Checks the page's layout reports and turns the stored size into a window frame. acceptLayout
 * finishes its checks before it writes, so a refused report leaves the stored size as it was;
 * frameInVisibleRect then reads that size and fits it to the screen area. The mode set by the
 * constructor decides whether reports change the size and whether the minimum frame width applies.
 */
#include "sizing/home_sizing.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/json_value.h"

namespace talvo {

namespace {

constexpr Size kLearningStartSize{660, 590};
constexpr double kMinViewportWidth = 240;
constexpr double kMinWidth = 240;
constexpr double kMaxWidth = 8192;
constexpr double kMaxWidthOffViewport = 2;
constexpr double kMinHeight = 200;
constexpr double kMaxHeight = 4096;
constexpr double kLearntMinHeight = 440;
constexpr double kLearningMinFrameWidth = 480;

// A finite JSON number; booleans are not numbers here.
std::optional<double> finiteNumber(const Json& report, const char* key) {
  const Json* value = member(report, key);
  if (!value || !value->is_number()) return std::nullopt;
  double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

bool viewAllowed(const std::string& tab, const std::string* view) {
  if (!view) return false;
  if (tab == "code") return *view == "code";
  return *view == "login" || *view == "devices";
}

}  // namespace

TALVOHomeSizing::TALVOHomeSizing() : preferredSize_(kLearningStartSize), fixedSize_(false) {}

TALVOHomeSizing::TALVOHomeSizing(Size fixedFrameSize)
    : preferredSize_(fixedFrameSize), fixedSize_(true) {}

bool TALVOHomeSizing::acceptLayout(const Json& report, double viewportWidth,
                                   const std::string& tab) {
  if (!report.is_object()) return false;
  const std::string* type = stringMember(report, "type");
  if (!type || *type != "homeLayout") return false;
  const Json* version = member(report, "version");
  // Compared as a double, so 2 and 2.0 both pass, while true and "2" already fail is_number.
  if (!version || !version->is_number() || version->get<double>() != 2) return false;
  const std::string* reportTab = stringMember(report, "tab");
  if (!reportTab || *reportTab != tab || (tab != "code" && tab != "account")) return false;
  if (!viewAllowed(tab, stringMember(report, "view"))) return false;

  std::optional<double> width = finiteNumber(report, "width");
  if (!width) return false;
  std::optional<double> height = finiteNumber(report, "height");
  if (!height) return false;
  double w = *width, h = *height, v = viewportWidth;

  // A NaN viewport would slip through the range comparisons, which are false for NaN, hence the
  // finiteness test.
  if (!std::isfinite(v) || v < kMinViewportWidth) return false;
  if (w < kMinWidth || w > kMaxWidth || std::fabs(w - v) > kMaxWidthOffViewport) return false;
  if (h < kMinHeight || h > kMaxHeight) return false;

  // Fractions round up, so 300.2 by 500.1 is stored as 301 by 501. A height from 200 up to 440 is
  // accepted but stored as 440.
  if (!fixedSize_) preferredSize_ = {std::ceil(w), std::max(std::ceil(h), kLearntMinHeight)};
  return true;
}

Rect TALVOHomeSizing::frameInVisibleRect(const Rect& visible) const {
  const double x = visible.x, y = visible.y, vw = visible.width, vh = visible.height;
  if (!(vw > 0) || !(vh > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(vw) ||
      !std::isfinite(vh)) {
    return {};
  }
  double w = preferredSize_.width;
  // The 480 minimum is applied before the cap to the area, so an area 400 wide still gives a frame
  // 400 wide.
  if (!fixedSize_) w = std::max(w, kLearningMinFrameWidth);
  const double width = std::min(w, vw);
  const double height = std::min(preferredSize_.height, vh);
  return {std::floor((vw * 0.5 + x) - 0.5 * width), std::floor((vh * 0.5 + y) - 0.5 * height),
          width, height};
}

}  // namespace talvo
