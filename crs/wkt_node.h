#pragma once

// A node of a well-known-text (WKT version 1) tree, held by value: children
// live inside their parent and copying a node copies its subtree. Used to read
// and write coordinate systems and by the georeferenced exports.

#include <cstdint>
#include <string>
#include <vector>

class WktNode {
public:
    enum Kind : int32_t { Text = 0, Double = 1, Integer = 2 };

    WktNode() = default;
    explicit WktNode(const std::string& text, bool quoted = false) : text_(text), quoted_(quoted) {}

    // Append a text child, a number child (never quoted), or a copy of a node.
    void addChild(const std::string& text, bool quoted = false);
    void addNumber(double value);
    void addInteger(int32_t value);
    void appendNode(const WktNode& node);
    void appendNode(WktNode&& node);  // takes the subtree over instead of copying it

    int32_t kind() const { return kind_; }
    bool quoted() const { return quoted_; }
    // The text of a text node; empty for a number node.
    const std::string& text() const { return text_; }
    const std::vector<WktNode>& children() const { return children_; }

    // Whether some text child has exactly this text (case-sensitive).
    bool hasChild(const std::string& text) const;
    // The first child with exactly this text, or a shared empty node (text,
    // empty, no children) to be read only.
    const WktNode& child(const std::string& text) const;

    // The number of a number node; a text node's text read as a double in the
    // classic locale (leading white space skipped, the longest numeric prefix,
    // 0 when there is none).
    double toDouble() const;

    // The node as one-line WKT: quoted texts between double quotes (inner
    // quotes are not escaped), numbers with up to 16 significant digits in the
    // general notation with three exponent digits ("1e-005"), then the children
    // in square brackets separated by ","; no white space anywhere.
    std::string toString() const;

private:
    friend struct WktParser;
    void write(std::string& out) const;

    int32_t kind_ = Text;
    std::string text_;
    bool quoted_ = false;
    double number_ = 0.0;
    int32_t integer_ = 0;
    std::vector<WktNode> children_;
};

// Deepest bracket nesting parseWkt accepts; coordinate systems need five.
constexpr int kMaxWktDepth = 64;

// Parses a WKT text. Outside double quotes white space is dropped, "(" and ")"
// read as "[" and "]" and letters become upper case; quoted stretches are kept
// as they are. A node's text is what comes before its first "[", its children
// the parts between that bracket and its match separated by the commas lying
// directly inside it; whatever follows the match is ignored. A leaf of at least
// three characters that starts with a double quote loses its first and last
// characters and is marked quoted; numbers stay texts (see toDouble).
// Unbalanced brackets, or nesting deeper than kMaxWktDepth, give an empty
// node without children. Never fails otherwise.
WktNode parseWkt(const std::string& text);
