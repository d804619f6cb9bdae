/*
 * Checks that VA_FILE expands to the source path, relative and with backslashes.
 */
#include "VaCommon.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(VaCommon, SourcePathIsRelativeWithBackslashes) {
    EXPECT_STREQ(VA_FILE, "tests\\Library\\Main\\VaCommonTest.cpp");
}
