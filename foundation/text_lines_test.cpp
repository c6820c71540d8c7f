/*
 * Reads short texts from memory to their end and compares the lines, then follows one stream
 * through its last line and the failing read after it.
 */
#include "foundation/text_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> allLines(const std::string& input) {
    std::istringstream stream(input);
    std::vector<std::string> lines;
    std::string line;
    while (readTextLine(stream, line))
        lines.push_back(line);
    // A last line without an end sets eofbit alone, so the loop still keeps it and stops at the
    // next read.
    EXPECT_TRUE(stream.fail());
    return lines;
}

TEST(ReadTextLine, EachLineEndEndsOneLine) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string input;
        Lines lines;
    };
    // Pairs are taken from the left: in "a\n\r\n" LF CR ends "a", and the LF left over ends an
    // empty line.
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},  // CR LF is one end
        {"a\rb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},  // LF CR is one end
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        // No empty line after the last end.
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\r\n", {"a", ""}},
        {"last", {"last"}},
        {"\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allLines(c.input), c.lines) << testing::PrintToString(c.input);

    std::istringstream stream("x");
    std::string line = "old";
    EXPECT_TRUE(readTextLine(stream, line));
    EXPECT_EQ(line, "x");
    // The stream is at its end already, so the sentry refuses it, but only after the line was
    // cleared.
    EXPECT_FALSE(readTextLine(stream, line));
    EXPECT_EQ(line, "");
}

}  // namespace
