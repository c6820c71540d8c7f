/*
 * Checks three text helpers: parseCoordinate, which turns decimal or sexagesimal text into signed
 * degrees; scanNumber, which reads numbers along a string; and readPreviewLines, which fills a
 * vector from a stream. The scanNumber calls share one position, so most expectations there depend
 * on the call before.
 */
#include "crs/reference/reference_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ReferenceText, ParseCoordinate) {
    const std::string deg = "\xC2\xB0";  // UTF-8 degree sign
    struct Case {
        std::string text;
        double value;
    };
    // The value is degrees + minutes/60 + seconds/3600 with the sign applied to the whole: 45, 30
    // and 36 with S give -(45 + 0.5 + 0.01) = -45.51. Numbers count by their order, not by the
    // mark after them, so the case with 30 and 12 is 30 + 12/60 = 30.2.
    const Case cases[] = {
        {"12" + deg + "30'", 12.5},
        {"45" + deg + "30'36\"S", -45.51},
        {"-45" + deg + "30'", -45.5},
        {"8.25", 8.25},
        {"  -8.5", -8.5},
        {"abc", 0.0},
        {"12" + deg + "30'E", 12.5},
        {"12" + deg + "30' E", 12.5},
        {"W 12" + deg + "30'", -12.5},
        {"12\xB0"
         "30'",
         12.5},                         // Latin-1 degree sign
        {"12 30'", 12.5},               // the apostrophe alone makes it sexagesimal
        {"N 10" + deg + "-30'", 10.5},  // inner minus signs are no signs
        {" \t-3" + deg, -3.0},          // blanks and tabs before the minus
        {"12" + deg + "30's", 12.5},    // lower-case letters are no hemispheres
        {"30'N 12" + deg + "W", 30.2},  // the first letter decides: N
        {"1" + deg + "2'3.6\"", 1.0 + 2.0 / 60.0 + 3.6 / 3600.0},
        {"'", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(parseCoordinate(c.text), c.value, 1e-12) << c.text;
}

TEST(ReferenceText, ScanNumberMovesPastEachRun) {
    const std::string text = "ab12.5cd3";
    std::size_t position = 0;
    EXPECT_EQ(scanNumber(text, position), 12.5);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(scanNumber(text, position), 3.0);
    EXPECT_EQ(position, 9u);
    EXPECT_EQ(scanNumber(text, position), 0.0);
    EXPECT_EQ(position, 9u);

    position = 2;
    EXPECT_EQ(scanNumber("12xy", position), 0.0);  // no run left: to the end
    EXPECT_EQ(position, 4u);
    position = 7;
    EXPECT_EQ(scanNumber("12", position), 0.0);  // past the end: stays
    EXPECT_EQ(position, 7u);
}

TEST(ReferenceText, PreviewReadsOneLineMoreThanAsked) {
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "line " + std::to_string(i) + "\n";
    std::istringstream stream(twenty);
    std::vector<std::string> lines;
    EXPECT_TRUE(readPreviewLines(stream, lines, 10));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), "line 10");

    std::istringstream shortStream("a\nb");
    lines.clear();
    EXPECT_TRUE(readPreviewLines(shortStream, lines, 10));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

    // The stream holds text, but its failed state is set before the call, so no line may come out.
    std::istringstream bad("a");
    bad.setstate(std::ios::failbit);
    lines.clear();
    EXPECT_FALSE(readPreviewLines(bad, lines, 10));
    EXPECT_TRUE(lines.empty());
}

}  // namespace
