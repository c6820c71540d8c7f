#include "foundation/json_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// An array of count zeros less one: its commas and its bracket count as count values.
std::string zeros(std::size_t values) {
    std::string line = "[0";
    for (std::size_t i = 1; i < values; ++i)
        line += ",0";
    return line + "]";
}

std::string bounds(const std::string& line) {
    return json_line::checkBounds(line.data(), line.size());
}

TEST(JsonLine, NestingAndValueCountAreCheckedAtTheirBoundsOutsideStringsOnly) {
    struct Case {
        std::string line;
        std::string reason;
    };
    const std::string deep = "nesting deeper than 32 levels";
    const std::string many = "more than 262144 values";
    const std::vector<Case> cases = {
        {nested(json_line::kMaxDepth), ""},
        {nested(json_line::kMaxDepth + 1), deep},
        {std::string(1001, '['), deep},
        {std::string(json_line::kMaxDepth, '{') + std::string(json_line::kMaxDepth, '}'), ""},
        {"{\"a\":" + std::string(json_line::kMaxDepth, '[') + "}", deep},
        // Closing brackets free their level: many siblings are as deep as one.
        {"[" + std::string(1000, ' ') + "[],[],[]" + "]", ""},
        // Brackets and commas inside strings, escaped quotes and backslashes included, are text.
        {"[\"" + std::string(2000, '[') + "\"]", ""},
        {"[\"\\\"" + std::string(2000, '[') + "\"]", ""},
        {"[\"\\\\\"," + nested(json_line::kMaxDepth) + "]", deep},
        {zeros(json_line::kMaxValues), ""},
        {zeros(json_line::kMaxValues + 1), many},
        {"[\"" + std::string(json_line::kMaxValues + 5, ',') + "\"]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bounds(c.line), c.reason) << c.line.substr(0, 80);
    // Other bounds are the caller's.
    EXPECT_EQ(json_line::checkBounds("[[1,2]]", 7, 1), "nesting deeper than 1 levels");
    EXPECT_EQ(json_line::checkBounds("[[1,2]]", 7, 2, 2), "more than 2 values");
    EXPECT_EQ(json_line::checkBounds("[[1,2]]", 7, 2, 3), "");
}

TEST(JsonLine, ParseRefusesPastTheBoundsAndCatchesWhatTheLibraryThrows) {
    Json::Value value;
    std::string errors;
    const std::string good =
        R"({"method":"run","params":{"path":"p.lkx","task":{"name":"X","params":{"a":[1,2]}}}})";
    ASSERT_TRUE(json_line::parse(good.data(), good.size(), value, errors)) << errors;
    EXPECT_EQ(value["params"]["task"]["params"]["a"][1], 2);

    const std::string deep(1001, '[');
    EXPECT_FALSE(json_line::parse(deep.data(), deep.size(), value, errors));
    EXPECT_EQ(errors, "nesting deeper than 32 levels");

    // With the scan's bound lifted past JsonCpp's stack limit the library throws; parse answers
    // false with its text instead.
    const std::string deeper = nested(1001);
    EXPECT_FALSE(json_line::parse(deeper.data(), deeper.size(), value, errors, 2000));
    EXPECT_NE(errors.find("Exceeded stackLimit"), std::string::npos) << errors;

    const std::string many = zeros(json_line::kMaxValues + 1);
    EXPECT_FALSE(json_line::parse(many.data(), many.size(), value, errors));
    EXPECT_EQ(errors, "more than 262144 values");

    // JsonCpp skips a comment after a value even with comments turned off; a quote in it would
    // hide the nesting and the commas after it from the scan, so any comment refuses the line.
    for (const std::string& commented : {"[1 /* \" */," + std::string(2000, '[') + "]",
                                         std::string("[1 // \"\n]"), std::string("[1 /* ok */]")}) {
        EXPECT_FALSE(json_line::parse(commented.data(), commented.size(), value, errors)) << commented;
        EXPECT_EQ(errors, "a comment outside strings");
    }
    const std::string slashInText = R"({"path":"a/b.lkx"})";
    EXPECT_TRUE(json_line::parse(slashInText.data(), slashInText.size(), value, errors)) << errors;

    // A key given twice, at the top or deeper, refuses the line; the same key in two objects
    // does not.
    for (const std::string& twice : {std::string(R"({"method":"listNodes","method":"abortBatch"})"),
                                     std::string(R"({"params":{"batch_id":1,"batch_id":0}})")}) {
        EXPECT_FALSE(json_line::parse(twice.data(), twice.size(), value, errors)) << twice;
        EXPECT_NE(errors.find("Duplicate key"), std::string::npos) << errors;
    }
    const std::string apart = R"({"a":{"id":1},"b":{"id":2}})";
    EXPECT_TRUE(json_line::parse(apart.data(), apart.size(), value, errors)) << errors;

    const std::string broken = "{broken";
    EXPECT_FALSE(json_line::parse(broken.data(), broken.size(), value, errors));
    EXPECT_NE(errors.find("* Line 1, Column"), std::string::npos) << errors;
}

TEST(JsonLine, TheExcerptKeepsTheFirstLoggedBytesAndNamesTheLength) {
    const std::string fits(json_line::kLoggedBytes, 'a');
    EXPECT_EQ(json_line::excerpt(fits.data(), fits.size()), fits);
    const std::string over = fits + "b";
    EXPECT_EQ(json_line::excerpt(over.data(), over.size()), fits + "... (257 bytes)");
    const std::string huge(1 << 20, 'c');
    EXPECT_EQ(json_line::excerpt(huge.data(), huge.size()).size(), json_line::kLoggedBytes + 19);
}

TEST(JsonLine, TheExcerptEscapesControlBytes) {
    const std::string line = std::string("{\"a\":\"\\\"\"}\r\t\x1b[2J") + '\0' + "\x7f";
    EXPECT_EQ(json_line::excerpt(line.data(), line.size()), "{\"a\":\"\\\"\"}\\r\\t\\x1b[2J\\x00\\x7f");
}

}  // namespace
