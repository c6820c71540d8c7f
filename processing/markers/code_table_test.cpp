/*
 * Pins the marker numbers that the code tables give, so that a change in order, filter or start
 * value shows up as a wrong number. One test checks the size and the ends of the table for each
 * coded type, and the others look up chosen codes, normalise rotations and ask for types without a
 * ring. Lookup needs a normalised code: 142 is looked up both raw, which finds nothing, and after
 * minimalRotation, which finds its number.
 */
#include "processing/markers/code_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The expected tables of one type: a size for each combination of the two flags, and literal codes
// at the ends, so that the expectations do not come from the code under test.
struct TableSizes {
    int type;
    int sectors;
    std::size_t plain, extended, noparity, both;
    std::vector<std::int32_t> firstDefault;
    std::int32_t lastDefault;
    std::vector<std::int32_t> firstExtended;
};

// For 12 sectors the default range starts at 2^6 + 2 = 66. 67 has three dark sectors and is
// dropped, so 71 comes first; the last is 2015 because 2047 has eleven.
TEST(CodeTable, SizesAndEndsForEverySectorCount) {
    const std::vector<TableSizes> cases = {
        {1, 8, 25, 33, 25, 33, {19, 21, 23}, 127, {3, 5, 7}},
        {2, 10, 45, 54, 89, 105, {39, 43, 45}, 495, {3, 5, 9}},
        {3, 12, 161, 178, 317, 349, {71, 75, 77}, 2015, {3, 5, 9}},
        {4, 14, 561, 594, 1115, 1179, {135, 139, 141}, 8127, {3, 5, 9}},
        {5, 16, 2001, 2066, 3985, 4113, {263, 267, 269}, 32639, {3, 5, 9}},
        {6, 18, 7185, 7314, 14343, 14599, {519, 523, 525}, 130815, {3, 5, 9}},
        {7, 20, 26013, 26270, 51973, 52485, {1031, 1035, 1037}, 523775, {3, 5, 9}},
    };
    for (const TableSizes& c : cases) {
        SCOPED_TRACE(c.sectors);
        EXPECT_EQ(codeSectorCount(c.type), c.sectors);
        const CodeTable plain = buildCodeTable(c.type, false, false);
        const CodeTable extended = buildCodeTable(c.type, true, false);
        const CodeTable noparity = buildCodeTable(c.type, false, true);
        const CodeTable both = buildCodeTable(c.type, true, true);
        EXPECT_EQ(plain.codes.size(), c.plain);
        EXPECT_EQ(extended.codes.size(), c.extended);
        EXPECT_EQ(noparity.codes.size(), c.noparity);
        EXPECT_EQ(both.codes.size(), c.both);
        // Stops the test here, since the iterators below would run past the end of a shorter
        // table.
        ASSERT_GE(plain.codes.size(), 3u);
        EXPECT_EQ(std::vector<std::int32_t>(plain.codes.begin(), plain.codes.begin() + 3), c.firstDefault);
        EXPECT_EQ(plain.codes.back(), c.lastDefault);
        EXPECT_EQ(std::vector<std::int32_t>(extended.codes.begin(), extended.codes.begin() + 3),
                  c.firstExtended);
        // The even codes keep their numbers when the odd ones are admitted.
        EXPECT_EQ(std::vector<std::int32_t>(noparity.codes.begin(), noparity.codes.begin() + c.plain),
                  plain.codes);
        // Every number maps back through the lookup of its table.
        for (const CodeTable* t : {&plain, &extended, &noparity, &both})
            for (std::size_t p = 0; p < t->codes.size(); p += t->codes.size() / 7 + 1)
                EXPECT_EQ(t->numberOf(t->codes[p]), static_cast<int>(p) + 1);
    }
}

// 4094 is 2047 turned by one sector, so it is not its own minimal rotation and has no number even
// with odd parity admitted. 2047 itself closes the odd part of the table, at 161 + 156 = 317.
TEST(CodeTable, NumbersOfTwelveSectorCodes) {
    const CodeTable plain = buildCodeTable(3, false, false);
    const CodeTable noparity = buildCodeTable(3, false, true);
    struct Case {
        std::int32_t code;
        int plainNumber, noparityNumber;
    };
    // 67 has three dark sectors: odd parity, the first code after the 161 even ones.
    for (const Case& c : {Case{71, 1, 1}, Case{75, 2, 2}, Case{2015, 161, 161}, Case{67, 0, 162},
                          Case{142, 0, 0} /* a rotation of 71 */, Case{2047, 0, 317}, Case{4094, 0, 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(plain.numberOf(c.code), c.plainNumber);
        EXPECT_EQ(noparity.numberOf(c.code), c.noparityNumber);
    }
    EXPECT_EQ(noparity.codes[161], 67);
}

TEST(CodeTable, MinimalRotation) {
    // In 8 bits 142 is 10001110, whose rotation 00011101 is 29; within 12 bits the same number
    // would reduce to 71.
    EXPECT_EQ(minimalRotation(142, 8), 29);
    EXPECT_EQ(minimalRotation(29, 8), 29);
    // Every rotation of a 12-sector code reduces to the same value.
    std::int32_t r = 71;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(minimalRotation(r, 12), 71);
        // Turns the ring by one sector: bit 11 re-enters as bit 0, and the mask drops the copy
        // shifted out to bit 12.
        r = ((r << 1) | (r >> 11)) & 0xfff;
    }
    EXPECT_EQ(minimalRotation(0, 12), 0);
    EXPECT_EQ(minimalRotation(5, 0), 5);
    const CodeTable eight = buildCodeTable(1, false, false);
    EXPECT_EQ(std::vector<std::int32_t>(eight.codes.begin(), eight.codes.begin() + 6),
              (std::vector<std::int32_t>{19, 21, 23, 25, 27, 29}));
    EXPECT_EQ(eight.numberOf(minimalRotation(142, 8)), 6);
}

TEST(CodeTable, EightSectorsIgnoreParityAndOtherTypesAreEmpty) {
    EXPECT_EQ(buildCodeTable(1, false, true).codes, buildCodeTable(1, false, false).codes);
    EXPECT_EQ(buildCodeTable(1, true, true).codes, buildCodeTable(1, true, false).codes);
    for (int type : {0, 8, 9, 10, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(codeSectorCount(type), 0);
        EXPECT_TRUE(buildCodeTable(type, true, true).codes.empty());
        EXPECT_EQ(buildCodeTable(type, false, false).numberOf(71), 0);
    }
}

}  // namespace
