/*
 * Pins the string that jinja::version() returns, so a version bump changes both.
 */
#include <gtest/gtest.h>

#include "jinja/version.hpp"

TEST(jinjaVersion, IsSet) { EXPECT_STREQ(jinja::version(), "0.1.0"); }
