/*
 * Pins the exact version text, so changing the version means updating this too.
 */
#include <gtest/gtest.h>

#include "sqltree/version.hpp"

TEST(sqltreeVersion, IsSet) { EXPECT_STREQ(sqltree::version(), "0.1.0"); }
