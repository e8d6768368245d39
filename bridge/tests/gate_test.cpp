/*
 * Runs the body half of the gate over a table of JSON texts, showing that an empty type string
 * passes while other JSON types and non-objects fail.
 */
#include "bridge/gate.h"

#include <gtest/gtest.h>

#include "base/json_value.h"

namespace talvo {
namespace {

TEST(Gate, BodyIsAnObjectWithAStringType) {
  const struct {
    const char* body;
    bool passes;
  } rows[] = {
      {R"({"type":"fileChunk","data":"x"})", true},
      {R"({"type":""})", true},
      {R"({"type":7})", false},
      {R"({"type":null})", false},
      {R"({"type":["a"]})", false},
      {R"({"kind":"fileChunk"})", false},
      {R"(["type","fileChunk"])", false},
      {R"("type")", false},
      {"null", false},
  };
  // The parse result is dereferenced unchecked, so a new row must hold valid JSON.
  for (const auto& row : rows) EXPECT_EQ(pageBodyPassesGate(*parseJson(row.body)), row.passes) << row.body;
}

}  // namespace
}  // namespace talvo
