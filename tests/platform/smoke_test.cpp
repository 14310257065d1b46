/*
 * Holds one test that passes whenever the test binary builds and starts.
 */
#include <gtest/gtest.h>
TEST(Platform, Builds) { EXPECT_TRUE(true); }
