#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The program's one XML layer: a plain element tree that callers build and
// walk, parsed from and serialised to text by libxml2 (which stays hidden),
// and the value functions that give every XML file the same locale-free
// spellings of numbers and flags. Nothing throws.
class XMLDocument {
public:
    class Node;
    using NodePtr = std::shared_ptr<Node>;

    class Node {
    public:
        Node() = default;
        Node(const Node&) = default;
        Node(Node&&) = default;
        Node& operator=(const Node&) = default;
        Node& operator=(Node&&) = default;
        // Frees the subtree this node alone holds from a list, one node after another, so that
        // the depth of a tree never reaches the call stack.
        ~Node();

        // Lookups compare names byte for byte and take the first match.
        size_t childCount() const { return children.size(); }
        NodePtr child(size_t index) const;
        NodePtr child(const std::string& name) const;
        bool hasChild(const std::string& name) const;
        bool hasAttribute(const std::string& name) const;
        // The value, else defaultValue. The lookup is noted in the thread's ValueCheck, which
        // then names this element and attribute when the value does not read (a default, the
        // reader's own choice, is never noted).
        std::string attribute(const std::string& name, const std::string& defaultValue) const;
        // The value of an attribute the element needs; a missing one is noted in the thread's
        // ValueCheck as missing (noteMissing) and gives "".
        std::string requiredAttribute(const std::string& name) const;
        // Replaces the value in place when the name exists, else appends.
        void setAttribute(const std::string& name, const std::string& value);
        NodePtr appendChild(const std::string& name, const std::string& text = std::string());
        // Noted in the thread's ValueCheck as attribute() notes a value.
        std::string text() const;

        std::string name;
        // Character data; read through text(). After parsing, the text in
        // front of the first child; white space alone in front of a child
        // element is layout and is not kept.
        std::string content;
        // Unique names, kept in insertion order, which is the written order.
        std::vector<std::pair<std::string, std::string>> attributes;
        std::vector<NodePtr> children;
        // Set by the parser when text other than white space follows a child element: it is not
        // kept, and no file of the program holds it (an element whose '<' was lost, say).
        bool textAfterChildren = false;
        // Text other than white space beside child elements, before or after them.
        bool holdsTextBesideChildren() const;
    };

    // A document whose root element has the given name. Copies share the tree.
    static XMLDocument create(const std::string& rootName);

    // The deepest nesting a parsed tree may have, the root element being level 1: no file of the
    // program comes near it, and every walk of a tree it bounds stays short.
    static constexpr size_t kMaxDepth = 256;
    // The longest attribute value parsed, in bytes as the text spells it: below libxml2's own
    // limit (some 10^7), which would call a longer value malformed.
    static constexpr size_t kMaxAttributeBytes = size_t(8) << 20;

    // Why a parse failed. TooLarge: past the caller's bounds, or an attribute value longer than
    // kMaxAttributeBytes; TooDeep: elements nested deeper than kMaxDepth.
    enum class ParseResult { Parsed, Malformed, TooLarge, TooDeep };
    // The failure in words that follow a file's name in a refusal: "is damaged", "is too large",
    // "is damaged: elements nested deeper than 256"; empty for Parsed.
    static std::string describe(ParseResult result);

    // Replaces the tree with the one parsed from `text`; on malformed text
    // returns false and keeps the previous tree. External entities and DTDs
    // are never loaded, and a document that declares an entity is refused
    // (nested entities would expand beyond any bound), as is one with an
    // element of more than 1024 attributes (no file of the program comes near;
    // the parser's time grows with their square), one nested deeper than
    // kMaxDepth and one with a longer attribute value than kMaxAttributeBytes.
    // `result`, when given, receives why.
    bool parse(const std::string& text, ParseResult* result = nullptr);
    // Reads the stream to its end and parses what it held: false, keeping the previous tree, for
    // a stream already in the bad state, one that yields nothing, or text parse refuses.
    bool parseStream(std::istream& stream, ParseResult* result = nullptr);

    // parseStream for text whose size only its sender vouches for (a compressed member): the text
    // is parsed piece by piece as it arrives and never held whole; it may be at most maxText bytes
    // long, and its tree may take at most about maxTree bytes (the texts it keeps, each node, and
    // the lists of attributes and children at the capacity they take as they grow). TooLarge as soon as
    // either is passed, before the rest is read; Malformed or TooDeep as parseStream fails. The previous tree
    // stays but on Parsed.
    ParseResult parseStreamWithin(std::istream& stream, uint64_t maxText, uint64_t maxTree);
    // UTF-8 text with the declaration, two-space indentation and a final line
    // feed. Control bytes other than tab, LF and CR, and bytes that are not
    // valid UTF-8, are written as "?" so that the output is always
    // well-formed.
    std::string toString() const;

    static std::string formatBool(bool value);
    static std::string formatInt(int32_t value);
    static std::string formatUInt64(uint64_t value);
    // Scientific, 16 digits after the point, three-digit exponent:
    // 1.0000000000000000e+000. Infinities and NaN are written "inf", "-inf"
    // and "nan", which parseDouble reads back.
    static std::string formatDouble(double value);
    // The same with 8 digits after the point (9 significant digits, which restore every float
    // exactly): 1.00000000e+000.
    static std::string formatFloat(float value);
    static std::string formatString(const std::string& value) { return value; }
    static std::string formatCString(const char* value) { return value ? value : ""; }
    static std::string copyString(const std::string& text) { return text; }

    // True exactly for "yes", "true" and "1".
    static bool parseBool(const std::string& text);
    // The number parsers skip leading white space, read the longest prefix
    // that forms a number and ignore the rest; 0 when there is none. Values
    // out of range saturate (doubles to infinity or zero). While a ValueCheck
    // is alive on the thread, a text that does not read whole notes why in it.
    static int32_t parseInt(const std::string& text);
    static uint64_t parseUInt64(const std::string& text);
    static double parseDouble(const std::string& text);
    static float parseFloat(const std::string& text);
    // parseDouble and parseFloat for a value that must be a number: under a ValueCheck, "nan",
    // "inf" and "-inf" are noted too ("\"nan\" is not a finite number").
    static double parseFinite(const std::string& text);
    static float parseFiniteFloat(const std::string& text);
    // Whether the text reads whole as a double (as ValueCheck has it), with the value; notes
    // nothing.
    static bool readsAsDouble(const std::string& text, double& value);

    NodePtr root;

    // A reader's check of the values it parses, so that an object is never filled with values its
    // file does not hold ("abc", "", "1e999" read as 0 or infinity). While one is alive on the
    // thread (the last one made; they nest), each parse of a text that does not read whole notes
    // the first such text, with the element and attribute (or text) it came from as the last
    // lookup of the thread gave them. The parse still gives its value; the reader leaves out the
    // object it was reading. A text reads whole when, white space around it aside, it is: for
    // parseInt and parseUInt64 an optional sign and digits within the type's range, for
    // parseDouble and parseFloat a decimal within the range (or "nan", "inf", "-inf", which
    // formatDouble writes), for parseBool one of "true", "false", "yes", "no", "1", "0".
    class ValueCheck {
    public:
        ValueCheck();
        ~ValueCheck();
        ValueCheck(const ValueCheck&) = delete;
        ValueCheck& operator=(const ValueCheck&) = delete;

        bool failed() const { return !fault_.empty(); }
        // "element sensor, attribute width: \"abc\" is not a number", or for a text "element k1:
        // ..."; empty while every value read.
        const std::string& fault() const { return fault_; }
        // Notes a fault the reader found itself (a value of the wrong range); the first one stays.
        void refuse(const std::string& why);

        // For the parsers and lookups.
        static void noteLookup(const Node* node, const std::string& attribute, bool found);
        static void noteUnreadable(const std::string& text, const char* what);
        // Notes a fault found before the reader ran (its declaration's) in the thread's check.
        static void noteFault(const std::string& why);
        // For a reader whose element needs the attribute: "element corner: attribute img_x is
        // missing".
        static void noteMissing(const Node& node, const std::string& attribute);
        // For a reader whose element needs the child: "element region: element size is missing".
        static void noteMissingChild(const Node& node, const std::string& child);
        // For a reader whose element holds children of known names only: "element transform:
        // element scalf is unknown".
        static void noteUnknownChild(const Node& node, const std::string& child);
        // For a reader whose element holds elements only: "element photo: text among its
        // elements" when it holds text beside them (holdsTextBesideChildren).
        static void noteTextBesideChildren(const Node& node);
        // For a list of numbers of another length than its element holds, whatever the file's
        // version: "element transform: 15 numbers where 16 are needed" (the element of the last
        // lookup).
        static void noteCount(size_t given, size_t needed);

    private:
        ValueCheck* outer_ = nullptr;
        std::string fault_;
        std::string element_;
        std::string attribute_;
        bool defaulted_ = false;  // the last lookup gave the reader's default
    };
};
