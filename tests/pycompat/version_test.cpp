/*
 * Fails whenever the reported version differs from the pinned text.
 */
#include <gtest/gtest.h>

#include "pycompat/version.hpp"

// STREQ compares characters, not pointers.
TEST(pycompatVersion, IsSet) { EXPECT_STREQ(pycompat::version(), "0.1.0"); }
