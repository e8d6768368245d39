#include <gtest/gtest.h>

#include "base/json_value.h"
#include "bridge/message.h"

namespace talvo {
namespace {

TEST(Message, PageCallIsCompactAndRefusesInvalidText) {
  EXPECT_EQ(pageCall("window.f?.(", Json{{"ok", true}, {"name", "a\"b"}}), R"(window.f?.({"name":"a\"b","ok":true}))");
  EXPECT_FALSE(pageCall("window.f?.(", Json{{"x", std::string("\xff")}}).has_value());
}

}  // namespace
}  // namespace talvo
