// "homeLayout" reports of any shape and any viewport, against both modes of
// the size model, then the frame for an arbitrary visible area. Checked: an
// accepted report leaves a learnt size inside the model's bounds, a fixed
// model never changes, and a frame for a finite, non-empty area is finite and
// no larger than the area.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_value.h"
#include "sizing/home_sizing.h"

namespace {

using talvo::Json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Text that does not parse becomes a null Json, so the model also meets values that are no object.
// The built reports have a fixed type and version, which leaves tab, view and the two lengths to
// vary.
Json report(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return talvo::parseJson(in.ConsumeRandomLengthString(400)).value_or(Json());
  Json value = {{"type", "homeLayout"}, {"version", 2}};
  value["tab"] = in.PickValueInArray({"code", "account", "otra"});
  value["view"] = in.PickValueInArray({"code", "login", "devices", "otra"});
  // The unbounded draw covers the whole finite range of double, negative and huge values included,
  // but never gives NaN or infinity.
  value["width"] = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(200.0, 9000.0) : in.ConsumeFloatingPoint<double>();
  value["height"] = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(100.0, 5000.0) : in.ConsumeFloatingPoint<double>();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  talvo::TALVOHomeSizing learning;
  // The check after each report repeats 385 and 506, so the numbers must change together.
  talvo::TALVOHomeSizing fixed(talvo::Size{385, 506});
  // Both models live through all rounds, so a later report meets whatever size earlier ones left.
  // Each round takes at least one byte while any remain, so the loop ends.
  while (in.remaining_bytes() > 0) {
    const Json layout = report(in);
    const double viewport = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 9000.0) : in.ConsumeFloatingPoint<double>();
    const std::string tab = in.PickValueInArray({"code", "account", "otra"});
    const bool learnt = learning.acceptLayout(layout, viewport, tab);
    // The first call may already have changed the learnt size; the verdict must not depend on
    // that.
    if (learning.acceptLayout(layout, viewport, tab) != learnt) fail("the same report judged twice differently");
    if (fixed.acceptLayout(layout, viewport, tab) != learnt) fail("the two modes judge a report differently");
    const talvo::Size learntSize = learning.preferredSize();
    // Written as a negated conjunction so that a NaN, which fails every comparison, is reported
    // too. It also runs after refused reports, so the starting size must lie within the bounds as
    // well.
    if (!(learntSize.width >= 240 && learntSize.width <= 8192 && learntSize.height >= 440 && learntSize.height <= 4096)) {
      fail("a learnt size outside the model's bounds");
    }
    if (fixed.preferredSize().width != 385 || fixed.preferredSize().height != 506) fail("a fixed size changed");

    // Lengths start at -1 to reach empty and negative areas. Braces evaluate left to right, so the
    // same input always gives the same rectangle.
    const talvo::Rect visible{in.ConsumeFloatingPointInRange(-1e7, 1e7), in.ConsumeFloatingPointInRange(-1e7, 1e7),
                              in.ConsumeFloatingPointInRange(-1.0, 1e5), in.ConsumeFloatingPointInRange(-1.0, 1e5)};
    for (const talvo::TALVOHomeSizing* sized : {&learning, &fixed}) {
      const talvo::Rect frame = sized->frameInVisibleRect(visible);
      if (!(visible.width > 0 && visible.height > 0)) {
        if (frame.width != 0 || frame.height != 0) fail("a frame for an empty area");
        continue;
      }
      // The origin may be rounded down to a whole number and the far edge may pass the area by up
      // to 1. With x 10.6 and width 100, a frame at 10 passes, one at 9 fails, and the right edge
      // may reach 111.6. The width and height get no such allowance.
      if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || frame.width > visible.width ||
          frame.height > visible.height || frame.x < std::floor(visible.x) || frame.y < std::floor(visible.y) ||
          frame.x + frame.width > visible.x + visible.width + 1 || frame.y + frame.height > visible.y + visible.height + 1) {
        fail("a frame outside the visible area");
      }
    }
  }
  return 0;
}
