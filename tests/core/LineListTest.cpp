#include "core/LineList.h"

#include <gtest/gtest.h>

using tunelark::LineList;

TEST(LineList, Placeholder) { EXPECT_EQ(LineList("a\r\n").Count(), 1u); }
