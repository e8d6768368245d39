// The main of the test binaries whose tests need what a machine may lack (a
// display, user namespaces): when no test failed and none passed but some
// were skipped, the binary exits with TALVO_SKIPPED_EXIT, which its ctest
// test takes as its SKIP_RETURN_CODE, so ctest says "Skipped", not "Passed".
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  if (failed == 0 && tests.successful_test_count() == 0 && tests.skipped_test_count() > 0) return TALVO_SKIPPED_EXIT;
  return failed;
}
