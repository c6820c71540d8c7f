#include "gui/shell/frame_ranges.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>

namespace frame_ranges_test {

struct RangeCase {
    const char* text;
    std::uint32_t frameCount;
    std::set<std::int32_t> expected;
};

TEST(ParseIndexRanges, OneBasedFramesAndRangesBecomeZeroBasedIndices) {
    const RangeCase cases[] = {
        {"1-3, 5", 10, {0, 1, 2, 4}},
        {"3-1", 10, {}},
        {"5-", 10, {}},         // the missing end counts as 0
        {"-3", 10, {0, 1, 2}},  // the missing start counts as 0, which is skipped
        {"1-3-5", 10, {0, 1, 2}},
        {"0, 11", 10, {}},
        {"2,2,1-2", 10, {0, 1}},
        {"", 10, {}},
        {",,", 10, {}},
        {" 7 ", 10, {6}},
        {"x, 4, 3y", 10, {3}},
        {"10", 10, {9}},
        {"9-12", 10, {8, 9}},
        {"1", 0, {}},
        {"-", 10, {}},
        // The range walk is bounded by the frame count, and reaches the largest int without
        // wrapping.
        {"1-2147483647", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"2147483646-2147483647", UINT32_MAX, {INT_MAX - 2, INT_MAX - 1}},
        {"2147483647", UINT32_MAX, {INT_MAX - 1}},
        {"2147483648", UINT32_MAX, {}},  // no int: 0
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(parseIndexRanges(QString::fromLatin1(c.text), c.frameCount), c.expected)
            << '"' << c.text << "\" of " << c.frameCount;
}

}  // namespace frame_ranges_test
