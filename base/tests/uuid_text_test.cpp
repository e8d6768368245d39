/*
 * Checks that randomUpperUUID produces text canonicalUpperUUID accepts, and that the check itself
 * is exact about case, length, dashes and digits.
 */
#include "base/uuid_text.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(UuidTextTest, RandomUUIDsAreCanonicalAndDistinct) {
  const std::string first = randomUpperUUID();
  const std::string second = randomUpperUUID();
  EXPECT_TRUE(canonicalUpperUUID(first)) << first;
  EXPECT_TRUE(canonicalUpperUUID(second)) << second;
  EXPECT_NE(first, second);
}

TEST(UuidTextTest, CanonicalFormIsExact) {
  struct Case {
    const char* text;
    bool canonical;
  };
  // The third row moves a dash to the end and so keeps the full 36 characters: length alone cannot
  // refuse it. The G in the sixth is one past the last hexadecimal digit.
  const Case cases[] = {
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
      {"0123abcd-4567-89ef-0123-456789abcdef", false},
      {"0123ABCD4567-89EF-0123-456789ABCDEF-", false},
      {"0123ABCD-4567-89EF-0123-456789ABCDE", false},
      {"0123ABCD-4567-89EF-0123-456789ABCDEFA", false},
      {"0123ABCG-4567-89EF-0123-456789ABCDEF", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalUpperUUID(c.text), c.canonical) << c.text;
}

}  // namespace
}  // namespace talvo
