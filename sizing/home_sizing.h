// The home window size model: the preferred frame size of the compact home
// window, learnt from the page's "homeLayout" reports or fixed at creation,
// and the frame it gives inside a screen's visible area.
#pragma once

#include <string>

#include "base/geometry.h"
#include "base/json.h"

namespace talvo {

// A value model with no threads of its own: the main thread owns it.
class TALVOHomeSizing {
 public:
  // Learning mode: starts at 660 x 590 and takes the size of accepted reports.
  TALVOHomeSizing();
  // Fixed mode: keeps the given frame size; reports are checked, never taken.
  explicit TALVOHomeSizing(Size fixedFrameSize);

  Size preferredSize() const { return preferredSize_; }
  bool fixedSize() const { return fixedSize_; }

  // True when the report is a valid layout report for the current tab and a
  // viewport of the given width; the learning mode then takes its size.
  bool acceptLayout(const Json& report, double viewportWidth, const std::string& tab);

  // The home frame centred in the visible area, origin rounded down; the zero
  // rectangle when the area is empty or not finite.
  Rect frameInVisibleRect(const Rect& visible) const;

 private:
  Size preferredSize_;
  bool fixedSize_;
};

}  // namespace talvo
