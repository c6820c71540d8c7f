/*
 * Checks WKT parsing, writing and lookups through the public interface of WktNode and parseWkt.
 * The parsing table turns each tree into a compact text, so one string comparison covers texts,
 * quoted flags and child structure together. The other tests build or parse small trees and look
 * at nesting depth, exact output and number reading directly.
 */
#include "crs/wkt_node.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tree as text again, with the quoted flag visible as <q>.
std::string dump(const WktNode& node) {
    std::string out = node.quoted() ? "<q>" + node.text() : node.text();
    // A leaf gets no braces, which keeps "NAME" (no children) apart from "A[]", whose single empty
    // child shows as "A{}".
    if (node.children().empty())
        return out;
    out += "{";
    for (size_t i = 0; i < node.children().size(); ++i) {
        if (i)
            out += "|";
        out += dump(node.children()[i]);
    }
    return out + "}";
}

TEST(WktNode, ParsesTable) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {R"(UNIT["metre",1])", "UNIT{<q>metre|1}"},
        // Case, round brackets and white space outside quotes; quoted text kept.
        {"unit ( \"Mixed Case\" ,\t1.5e-3 )\n", "UNIT{<q>Mixed Case|1.5E-3}"},
        {R"(A[B["x,y]",C[1,2]],D])", "A{B{<q>x,y]|C{1|2}}|D}"},
        {R"(A[1]trailing[2])", "A{1}"},
        {"NAME", "NAME"},
        {"\"\"", "\"\""},  // too short to unquote
        {"\"a\"", "<q>a"},
        {"A[]", "A{}"},  // one empty child
        {"A[,]", "A{|}"},
        {"A[\"x\"y]", "A{<q>x\"}"},  // begins with a quote: first and last characters go
        {"", ""},
        // Unbalanced brackets give an empty node.
        {"A[1", ""},
        {"A[1]]", ""},
        {"A]1[", ""},
        {"A[\"1]", ""},
    };
    // A mismatch does not stop the loop, so one run reports every failing row, each with its input
    // text.
    for (const auto& c : cases) {
        EXPECT_EQ(dump(parseWkt(c.text)), c.tree) << c.text;
    }
    EXPECT_TRUE(parseWkt("A[1").children().empty());
}

TEST(WktNode, NestingDepthIsBounded) {
    // Builds depth nested elements around a leaf: nested(3) is "A[A[A[1]]]".
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "A[";
        text += "1";
        text += std::string(depth, ']');
        return text;
    };
    WktNode deepest = parseWkt(nested(kMaxWktDepth));
    int depth = 0;
    // Follows the first child down to the leaf "1", so the count equals the number of bracket
    // pairs. The pointers refer into deepest, which has to outlive the walk.
    for (const WktNode* n = &deepest; !n->children().empty(); n = &n->children()[0])
        ++depth;
    EXPECT_EQ(depth, kMaxWktDepth);

    // One level more is refused while the text is being normalised, before any recursive parsing
    // starts.
    const WktNode tooDeep = parseWkt(nested(kMaxWktDepth + 1));
    EXPECT_EQ(tooDeep.text(), "");
    EXPECT_TRUE(tooDeep.children().empty());
    // A hostile text is refused without exhausting the stack.
    EXPECT_TRUE(parseWkt(nested(200000)).children().empty());
}

TEST(WktNode, WritesNumbersAndQuotes) {
    WktNode node("X");
    node.addChild("name \"in\" quotes", true);
    node.addChild("BARE");
    // The values sit at the edges of the 16-digit general notation: 1e15 has 16 integer digits and
    // is written in full, 1e16 needs 17 and switches to an exponent, and 0.1 + 0.2 rounds to 0.3.
    // Negative zero keeps its sign.
    for (double v : {6378137.0, 298.257223563, 0.9996, 0.0, -0.0, 1e-5, 4.8481368110954e-06, 1e16, 1e15,
                     0.1 + 0.2, 0.017453292519943}) {
        node.addNumber(v);
    }
    node.addInteger(-12);
    WktNode inner("AUTHORITY");
    inner.addChild("EPSG", true);
    inner.addChild("4326", true);
    node.appendNode(inner);
    EXPECT_EQ(node.toString(),
              "X[\"name \"in\" quotes\",BARE,6378137,298.257223563,0.9996,0,-0,1e-005,4.8481368110954e-006,"
              "1e+016,1000000000000000,0.3,0.017453292519943,-12,AUTHORITY[\"EPSG\",\"4326\"]]");
}

TEST(WktNode, LookupsAndNumbers) {
    WktNode node = parseWkt(R"(X[A[1],"B",7.5,A[2],  3e2x])");
    EXPECT_TRUE(node.hasChild("A"));
    EXPECT_TRUE(node.hasChild("B"));
    EXPECT_FALSE(node.hasChild("a"));
    EXPECT_EQ(node.child("A").children()[0].toDouble(), 1.0);  // the first of two
    EXPECT_EQ(node.child("missing").text(), "");
    EXPECT_TRUE(node.child("missing").children().empty());
    // Indices follow the order in the text, repeated names included: A[1], "B", 7.5, A[2], 3E2X.
    EXPECT_EQ(node.children()[2].toDouble(), 7.5);
    EXPECT_EQ(node.children()[4].toDouble(), 300.0);  // "3E2X": the numeric prefix

    WktNode numbers("N");
    numbers.addNumber(2.5);
    numbers.addInteger(7);
    numbers.addChild("abc");
    // Stream extraction does not accept "NAN" as a number, so it reads as 0 just like "abc".
    numbers.addChild("NAN");
    EXPECT_EQ(numbers.children()[0].toDouble(), 2.5);
    EXPECT_EQ(numbers.children()[0].text(), "");
    EXPECT_EQ(numbers.children()[1].toDouble(), 7.0);
    EXPECT_EQ(numbers.children()[2].toDouble(), 0.0);
    EXPECT_EQ(numbers.children()[3].toDouble(), 0.0);
    EXPECT_FALSE(numbers.hasChild(""));  // number children never match

    // Copies carry their subtree.
    WktNode copy = node;
    // Replacing the source drops its tree; the copy must still find its own A[1].
    node = WktNode();
    EXPECT_EQ(copy.child("A").children()[0].toDouble(), 1.0);
}

}  // namespace
