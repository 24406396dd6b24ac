/*
 * Checks strfmt's padding in one case, such as 0xFFF printed through %04X as 0FFF.
 */
#include <gtest/gtest.h>

#include "text/format.h"

TEST(Format, MatchesTheCFormatter) {
    EXPECT_EQ(velk::strfmt("%4d|%04X|%3ld", -1, 0xFFFu, 5L), "  -1|0FFF|  5");
}
