/*
 * Runs the size model through tables of layout reports and screen areas. layoutRows feeds both
 * report tests: the learning test expects the stored size to follow an accepted report and to stay
 * at its start otherwise, while the fixed test expects the same verdicts but an unchanged size.
 * Each row gets a fresh model, so no result depends on an earlier row. The frame test builds its
 * models through small factories and compares whole rectangles, with origins already rounded down.
 */
#include "sizing/home_sizing.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "base/json_value.h"

namespace talvo {
namespace {


constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Size kLearningStart{660, 590};
constexpr Size kFixed{385, 506};

// Builds a report with the expected type and version; rows vary it through the arguments or
// through with and without. The Json parameters let a row pass a boolean, a string or a non-finite
// number as a size.
Json report(Json width, Json height, const char* tab = "code", const char* view = "code") {
  return {{"type", "homeLayout"}, {"version", 2}, {"tab", tab},
          {"view", view},         {"width", width}, {"height", height}};
}

// Takes base by value, so the edit touches only this copy; a key that is already there is
// overwritten.
Json with(Json base, const char* key, Json value) {
  base[key] = std::move(value);
  return base;
}

// Drops the key altogether, so a row can tell a missing member from one of the wrong type.
Json without(Json base, const char* key) {
  base.erase(key);
  return base;
}

// One report with the viewport and current tab it is judged against. tab is what the caller passes
// to acceptLayout and may differ from the tab inside report; learnt stays {} in refused rows,
// where neither test reads it.
struct LayoutRow {
  const char* reason;
  Json report;
  double viewport;
  const char* tab;
  bool accepted;
  Size learnt;  // the learning mode's size afterwards, when accepted
};

// Built once on first use and shared by both report tests. Limits are probed on the boundary and
// just past it: width 302 against viewport 300 is accepted at a difference of 2, and 302.01 is
// refused. The row with viewport 239.9 and width 241 meets the width limits with a difference of
// 1.1, so only the viewport minimum refuses it.
const std::vector<LayoutRow>& layoutRows() {
  static const std::vector<LayoutRow> rows = {
      {"smallest valid report", report(240, 200), 240, "code", true, {240, 440}},
      {"viewport 239.9 refuses every report", report(240, 200), 239.9, "code", false, {}},
      {"viewport 239.9 refuses a width within 2", report(241, 300), 239.9, "code", false, {}},
      {"viewport not finite", report(300, 500), kNaN, "code", false, {}},
      {"viewport infinite", report(300, 500), kInf, "code", false, {}},
      {"width 2 above the viewport", report(302, 500), 300, "code", true, {302, 500}},
      {"width 2 below the viewport", report(298, 500), 300, "code", true, {298, 500}},
      {"width 2.01 off the viewport", report(302.01, 500), 300, "code", false, {}},
      {"width and viewport 8192", report(8192, 500), 8192, "code", true, {8192, 500}},
      {"width 8192.5", report(8192.5, 500), 8192, "code", false, {}},
      {"width 239.9", report(239.9, 500), 240, "code", false, {}},
      {"height 4096", report(300, 4096), 300, "code", true, {300, 4096}},
      {"height 4096.5", report(300, 4096.5), 300, "code", false, {}},
      {"height 199.9", report(300, 199.9), 300, "code", false, {}},
      {"fractions round up", report(300.2, 500.1), 300, "code", true, {301, 501}},
      {"height below 440 learns 440", report(300, 439), 300, "code", true, {300, 440}},
      {"width a boolean", report(true, 500), 300, "code", false, {}},
      {"width a string", report("300", 500), 300, "code", false, {}},
      {"width NaN", report(kNaN, 500), 300, "code", false, {}},
      {"width +infinity", report(kInf, 500), 300, "code", false, {}},
      {"width -infinity", report(-kInf, 500), 300, "code", false, {}},
      {"height a boolean", report(300, false), 300, "code", false, {}},
      {"height infinite", report(300, kInf), 300, "code", false, {}},
      {"height missing", without(report(300, 500), "height"), 300, "code", false, {}},
      {"width missing", without(report(300, 500), "width"), 300, "code", false, {}},
      {"integer version 2", with(report(300, 500), "version", 2), 300, "code", true, {300, 500}},
      {"version 2.0", with(report(300, 500), "version", 2.0), 300, "code", true, {300, 500}},
      {"version the string \"2\"", with(report(300, 500), "version", "2"), 300, "code", false, {}},
      {"version 3", with(report(300, 500), "version", 3), 300, "code", false, {}},
      {"version true", with(report(300, 500), "version", true), 300, "code", false, {}},
      {"version missing", without(report(300, 500), "version"), 300, "code", false, {}},
      {"another type", with(report(300, 500), "type", "homeLayouts"), 300, "code", false, {}},
      {"type missing", without(report(300, 500), "type"), 300, "code", false, {}},
      {"not an object", Json::array({300, 500}), 300, "code", false, {}},
      {"account tab, login view", report(300, 500, "account", "login"), 300, "account", true,
       {300, 500}},
      {"account tab, devices view", report(300, 500, "account", "devices"), 300, "account", true,
       {300, 500}},
      {"account tab, code view", report(300, 500, "account", "code"), 300, "account", false, {}},
      {"account tab, view missing", without(report(300, 500, "account", "login"), "view"), 300,
       "account", false, {}},
      {"code tab, login view", report(300, 500, "code", "login"), 300, "code", false, {}},
      {"code tab, view missing", without(report(300, 500), "view"), 300, "code", false, {}},
      {"report tab is not the current tab", report(300, 500, "account", "login"), 300, "code",
       false, {}},
      {"current tab is neither code nor account", report(300, 500, "lab", "code"), 300, "lab",
       false, {}},
  };
  return rows;
}

TEST(HomeSizing, Modes) {
  TALVOHomeSizing learning;
  EXPECT_FALSE(learning.fixedSize());
  EXPECT_EQ(learning.preferredSize(), kLearningStart);
  TALVOHomeSizing fixed(kFixed);
  EXPECT_TRUE(fixed.fixedSize());
  EXPECT_EQ(fixed.preferredSize(), kFixed);
}

TEST(HomeSizing, LayoutReportsInLearningMode) {
  for (const LayoutRow& row : layoutRows()) {
    SCOPED_TRACE(row.reason);
    TALVOHomeSizing sizing;
    EXPECT_EQ(sizing.acceptLayout(row.report, row.viewport, row.tab), row.accepted);
    // The size is checked for both outcomes, because a refused report must leave the starting size
    // untouched.
    EXPECT_EQ(sizing.preferredSize(), row.accepted ? row.learnt : kLearningStart);
  }
}

TEST(HomeSizing, LayoutReportsInFixedMode) {
  for (const LayoutRow& row : layoutRows()) {
    SCOPED_TRACE(row.reason);
    TALVOHomeSizing sizing(kFixed);
    // The verdict has to match learning mode even though the size is not stored.
    EXPECT_EQ(sizing.acceptLayout(row.report, row.viewport, row.tab), row.accepted);
    EXPECT_EQ(sizing.preferredSize(), kFixed);
  }
}

TEST(HomeSizing, FrameInVisibleRect) {
  auto fixed = [] { return TALVOHomeSizing(kFixed); };
  auto learning = [] { return TALVOHomeSizing(); };
  // Learns 240 by 440 from a report of 240 by 200: the height is raised when it is stored, the
  // width only when the frame is computed.
  auto learntSmall = [] {
    TALVOHomeSizing sizing;
    sizing.acceptLayout(report(240, 200), 240, "code");
    return sizing;
  };
  struct Row {
    const char* reason;
    std::function<TALVOHomeSizing()> make;
    Rect visible;
    Rect frame;
  };
  // In the first row x is 0 + 400 - 192.5 = 207.5, floored to 207, and y is 25 + 287.5 - 253 =
  // 59.5, floored to 59. Flooring goes towards negative infinity, so the negative origin row gets
  // -592.5 and -565.5, which become -593 and -566.
  const std::vector<Row> rows = {
      {"fixed: centred, origin floored", fixed, {0, 25, 800, 575}, {207, 59, 385, 506}},
      {"fixed: smaller area in both directions", fixed, {10.5, 20.7, 300, 400},
       {10, 20, 300, 400}},
      {"fixed: no minimum width", fixed, {0, 0, 1000, 1000}, {307, 247, 385, 506}},
      {"learning: starting size", learning, {0, 0, 1920, 1080}, {630, 245, 660, 590}},
      {"learning: 480 wide at least", learntSmall, {0, 25, 800, 575}, {160, 92, 480, 440}},
      {"learning: narrower screen wins", learntSmall, {0, 0, 400, 575}, {0, 67, 400, 440}},
      {"negative origin", fixed, {-800, -600, 800, 575}, {-593, -566, 385, 506}},
      {"empty width", fixed, {0, 0, 0, 575}, {}},
      {"empty height", fixed, {0, 0, 800, 0}, {}},
      {"negative width", fixed, {0, 0, -800, 575}, {}},
      {"NaN origin", fixed, {kNaN, 0, 800, 575}, {}},
      {"infinite y", fixed, {0, kInf, 800, 575}, {}},
      {"infinite width", fixed, {0, 0, kInf, 575}, {}},
      {"NaN height", fixed, {0, 0, 800, kNaN}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(row.make().frameInVisibleRect(row.visible), row.frame);
  }
}

}  // namespace
}  // namespace talvo
