#include "project/xml_document.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

// glibc keeps the locale search path it builds from LOCPATH for the life of the process (seen by
// the leak checker in __argz_add_sep or __newlocale) once the test has generated its own locale;
// that allocation is the C library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\nleak:__newlocale\n";
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes its callers hold (its header is not installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XMLDocumentTest, SerialisesEmptyRootAsEmptyElementTag) {
    EXPECT_EQ(XMLDocument::create("document").toString(), kDeclaration + "<document/>\n");
}

TEST(XMLDocumentTest, SerialisesNestedElementsWithTwoSpaceIndentAndTextOnOneLine) {
    XMLDocument doc = XMLDocument::create("document");
    doc.root->setAttribute("version", "1.1.0");
    auto chunk = doc.root->appendChild("chunk");
    chunk->setAttribute("id", "0");
    chunk->setAttribute("label", "first");
    chunk->setAttribute("id", "7");  // replaced in place, keeps its position
    auto sensors = chunk->appendChild("sensors");
    sensors->appendChild("sensor")->setAttribute("id", "1");
    auto mixed = chunk->appendChild("transform", "1 0 0");
    mixed->appendChild("child");
    doc.root->appendChild("meta");

    EXPECT_EQ(doc.toString(), kDeclaration +
                                  "<document version=\"1.1.0\">\n"
                                  "  <chunk id=\"7\" label=\"first\">\n"
                                  "    <sensors>\n"
                                  "      <sensor id=\"1\"/>\n"
                                  "    </sensors>\n"
                                  "    <transform>1 0 0<child/></transform>\n"
                                  "  </chunk>\n"
                                  "  <meta/>\n"
                                  "</document>\n");

    // Parsed back: the same tree; the indentation is layout, which containers do not keep.
    XMLDocument back = XMLDocument::create("");
    ASSERT_TRUE(back.parse(doc.toString()));
    EXPECT_EQ(back.root->text(), "");
    EXPECT_EQ(back.root->child("chunk")->child("sensors")->text(), "");
    const auto backChunk = back.root->child("chunk");
    ASSERT_NE(backChunk, nullptr);
    EXPECT_EQ(backChunk->attributes, chunk->attributes);
    EXPECT_EQ(backChunk->child("transform")->text(), "1 0 0");
    EXPECT_EQ(backChunk->child("sensors")->child(0)->attribute("id", ""), "1");
}

TEST(XMLDocumentTest, EscapedTextAndAttributesRoundTrip) {
    const std::string text = "a & b < c > d \"q\" 's'\r\n\tend \xC3\xA4\xE2\x82\xAC";
    const std::string value = "x=\"1\" & <y>\r\n\tz";
    XMLDocument doc = XMLDocument::create("root");
    doc.root->appendChild("item", text)->setAttribute("value", value);
    const std::string xml = doc.toString();
    EXPECT_NE(xml.find("&amp; b &lt; c &gt; d"), std::string::npos) << xml;
    EXPECT_NE(xml.find("&#13;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("value=\"x=&quot;1&quot; &amp; &lt;y&gt;&#13;&#10;&#9;z\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("\xC3\xA4\xE2\x82\xAC"), std::string::npos) << "non-ASCII is written as UTF-8";

    XMLDocument back = XMLDocument::create("");
    ASSERT_TRUE(back.parse(xml));
    ASSERT_EQ(back.root->childCount(), 1u);
    EXPECT_EQ(back.root->child(0)->text(), text);
    EXPECT_EQ(back.root->child(0)->attribute("value", ""), value);
}

TEST(XMLDocumentTest, ControlBytesAndInvalidUtf8BecomeQuestionMarks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("a\x01") + "b", "a?b"},
        {std::string("nul\0x", 5), "nul?x"},
        {"unit\x1F sep", "unit? sep"},  // the last control byte, then the first printable one
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"bad \xC3 lead", "bad ? lead"},
        {"\xED\xA0\x80", "???"},  // an encoded surrogate
        {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
        // U+FFFD is the last character before the two non-characters U+FFFE and U+FFFF.
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE", "???"},
        {"\xEF\xBF\xBF", "???"},
    };
    for (const Case& c : cases) {
        XMLDocument doc = XMLDocument::create("r");
        doc.root->appendChild("t", c.in)->setAttribute("a", c.in);
        XMLDocument back = XMLDocument::create("");
        ASSERT_TRUE(back.parse(doc.toString())) << doc.toString();
        EXPECT_EQ(back.root->child(0)->text(), c.out);
        EXPECT_EQ(back.root->child(0)->attribute("a", "-"), c.out);
    }
}

TEST(XMLDocumentTest, ParseBuildsTreeFromElementsAndFirstText) {
    XMLDocument doc = XMLDocument::create("");
    ASSERT_TRUE(doc.parse("<a x=\"1\" y=\"&lt;2&gt;\">one<b/>two<!-- c --><b k=\"v\"/></a>"));
    EXPECT_EQ(doc.root->name, "a");
    EXPECT_EQ(doc.root->text(), "one");
    EXPECT_EQ(doc.root->attribute("y", ""), "<2>");
    EXPECT_EQ(doc.root->attribute("z", "default"), "default");
    EXPECT_TRUE(doc.root->hasAttribute("x"));
    ASSERT_EQ(doc.root->childCount(), 2u);
    EXPECT_EQ(doc.root->child(2), nullptr);
    EXPECT_FALSE(doc.root->child("b")->hasAttribute("k")) << "the first of two b children";
    EXPECT_TRUE(doc.root->hasChild("b"));
    EXPECT_FALSE(doc.root->hasChild("B"));
}

TEST(XMLDocumentTest, MalformedTextIsRefusedAndKeepsTheOldTree) {
    XMLDocument doc = XMLDocument::create("");
    ASSERT_TRUE(doc.parse("<document version=\"1.0.0\"><chunk/></document>"));
    const XMLDocument::NodePtr before = doc.root;
    for (const char* bad : {"<document><chunk></document>", "<document>", "", "just text", "<a></b>"}) {
        EXPECT_FALSE(doc.parse(bad)) << bad;
        EXPECT_EQ(doc.root, before);
    }
    EXPECT_EQ(doc.root->attribute("version", ""), "1.0.0");
}

TEST(XMLDocumentTest, ParseStreamReadsTheWholeStreamOrKeepsTheOldTree) {
    XMLDocument doc = XMLDocument::create("old");
    std::istringstream bad("<a/>");
    bad.setstate(std::ios::badbit);
    std::istringstream empty("");
    std::istringstream malformed("<a><b></a>");
    for (std::istringstream* stream : {&bad, &empty, &malformed})
        EXPECT_FALSE(doc.parseStream(*stream));
    EXPECT_EQ(doc.root->name, "old");
    std::istringstream good("<a>\n  <b>text</b>\n</a>\n");
    ASSERT_TRUE(doc.parseStream(good));
    EXPECT_EQ(doc.root->child("b")->text(), "text");
}

TEST(XMLDocumentTest, ExternalEntitiesAndDtdsAreNotLoaded) {
    const std::string path = testing::TempDir() + "xml_secret_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << "SECRET";
    XMLDocument doc = XMLDocument::create("old");
    // An outside DTD is named but never read.
    ASSERT_TRUE(
        doc.parse("<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"" + path + "\">\n<a v=\"1\"><b/></a>"));
    EXPECT_EQ(doc.toString().find("SECRET"), std::string::npos) << doc.toString();
    // A document that declares an entity, outside or inside, is refused and the old tree kept.
    doc = XMLDocument::create("old");
    EXPECT_FALSE(doc.parse("<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + path +
                           "\">]>\n<a v=\"1\">&x;<b>&x;</b></a>"));
    EXPECT_FALSE(doc.parse("<!DOCTYPE a [<!ENTITY x \"inner\">]><a v=\"&x;\"/>"));
    EXPECT_EQ(doc.root->name, "old");
    std::remove(path.c_str());
}

// Nested internal entities double at every level: eight levels of ten turn 600 bytes into 100 MB.
// Such a document is refused at its first declaration, before anything is expanded.
TEST(XMLDocumentTest, NestedInternalEntitiesAreRefused) {
    std::string dtd = "<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 8; ++level) {
        dtd += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k)
            dtd += "&e" + std::to_string(level - 1) + ";";
        dtd += "\">";
    }
    XMLDocument doc = XMLDocument::create("old");
    EXPECT_FALSE(doc.parse("<!DOCTYPE document [" + dtd +
                           "]><document version=\"&e8;\"><chunk label=\"&e8;\"/></document>"));
    EXPECT_EQ(doc.root->name, "old");
    EXPECT_FALSE(doc.parse("<!DOCTYPE document [<!ENTITY % p \"x\">]><document/>"))
        << "parameter entities too";
    // Character references and the five predefined entities need no declaration.
    ASSERT_TRUE(doc.parse("<document label=\"&lt;a&amp;b&gt; &#x41;&#66; &quot;&apos;\"/>"));
    EXPECT_EQ(doc.root->attribute("label", ""), "<a&b> AB \"'");
}

// Up to 1024 attributes on one element keep their order and values (a repeated local name, in two
// namespaces, keeps its first place with the later value); an element with more is refused, since
// the parser's time grows with their square (40,000 took seconds). Attributes in comments, CDATA
// and quoted values do not count.
TEST(XMLDocumentTest, ElementsWithTooManyAttributesAreRefused) {
    const auto element = [](int count, const std::string& inside) {
        std::string text = "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:x=\"first\" q:x=\"second\"";
        for (int i = 0; i < count - 4; ++i)
            text += " a" + std::to_string(i) + "=\"" + std::to_string(i * 7) + "\"";
        return text + ">" + inside + "</a>";
    };
    const std::string noise = "<!-- b=1 c=2 --><![CDATA[ d=3 ]]><?pi e=4?><b v=\"f=5 g='6'\" w='h=\"7\"'/>";
    XMLDocument doc;
    ASSERT_TRUE(doc.parse(element(1024, noise)));
    ASSERT_EQ(doc.root->attributes.size(), 1021u) << "namespace declarations are no attributes";
    EXPECT_EQ(doc.root->attributes[0], (std::pair<std::string, std::string>("x", "second")));
    EXPECT_EQ(doc.root->attributes[1].first, "a0");
    EXPECT_EQ(doc.root->attributes[1020], (std::pair<std::string, std::string>("a1019", "7133")));
    EXPECT_EQ(doc.root->child("b")->attribute("v", ""), "f=5 g='6'");
    EXPECT_FALSE(doc.parse(element(1025, noise)));
    EXPECT_FALSE(doc.parse(element(40000, "")));
    EXPECT_EQ(doc.root->attributes.size(), 1021u) << "the old tree stays";
}

// The tree keeps what the element tree always kept: the content of the first child when that is
// text (pieces and predefined entities joined, comments and processing instructions between them
// no part of it) or CDATA (adjacent sections joined); names with a prefix bound to no namespace
// keep it; attributes a DTD adds by default are none. White space alone is kept as the whole text
// of an element or in front of CDATA, but not in front of a child element, where it is layout.
TEST(XMLDocumentTest, FirstChildContentAndNamesAreKeptAsTheTreeAlwaysKeptThem) {
    const struct {
        const char* text;
        const char* rootContent;
        const char* childName;
        const char* attribute;
    } cases[] = {
        {"<a>x&amp;y&#33;<b/>z</a>", "x&y!", "b", ""},
        {"<a><![CDATA[p]]><![CDATA[q]]>r<b/></a>", "pq", "b", ""},
        // A comment or processing instruction is no text: the text around it is one.
        {"<a><!-- c -->x<b/></a>", "x", "b", ""},
        {"<a>33<!-- c -->30.38<?pi p?>5<b/></a>", "3330.385", "b", ""},
        {"<a><?pi some data?><b/></a>", "", "b", ""},
        {"<a>  <b/>  </a>", "", "b", ""},
        {"<a> \n\t x <b/></a>", " \n\t x ", "b", ""},
        {"<a> \n <!-- c --><b/></a>", "", "b", ""},
        {"<a>\t<![CDATA[p]]><b/></a>", "\t", "b", ""},
        {"<a xmlns:p=\"urn:p\"><p:b q:v=\"1\" w=\"&amp;&#38;\"/></a>", "", "b", "q:v=1 w=&& "},
        {"<!DOCTYPE a [<!ATTLIST b d CDATA \"def\">]><a><u:b/></a>", "", "u:b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XMLDocument doc;
        ASSERT_TRUE(doc.parse(c.text));
        EXPECT_EQ(doc.root->text(), c.rootContent);
        ASSERT_EQ(doc.root->childCount(), 1u);
        EXPECT_EQ(doc.root->child(0)->name, c.childName);
        std::string attributes;
        for (const auto& [name, value] : doc.root->child(0)->attributes)
            attributes += name + "=" + value + " ";
        EXPECT_EQ(attributes, c.attribute);
    }
}

// The parser takes the text 64 KiB at a time: what lies across a boundary reads as when whole
// (a CR LF of CDATA split between two pieces is one line end), and a start tag with too many
// attributes is refused also when it straddles one.
TEST(XMLDocumentTest, TextAcrossPieceBoundariesReadsAsWhole) {
    const size_t piece = size_t(1) << 16;
    const std::string head = "<a><![CDATA[";
    std::string text = head + std::string(piece - head.size() - 1, 'x') + "\r\ny\r]]><b/></a>";
    XMLDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.root->text(), std::string(piece - head.size() - 1, 'x') + "\ny\n");
    std::istringstream stream(text);
    ASSERT_EQ(doc.parseStreamWithin(stream, UINT64_MAX, UINT64_MAX), XMLDocument::ParseResult::Parsed);
    EXPECT_EQ(doc.root->text(), std::string(piece - head.size() - 1, 'x') + "\ny\n");

    for (int count : {1024, 1025}) {
        std::string tag = "<b";
        for (int i = 0; i < count; ++i)
            tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        const std::string filler = "<a><!-- x=1 " + std::string(piece - tag.size() / 2 - 20, 'x') + " -->";
        ASSERT_LT(filler.size(), piece);
        ASSERT_GT(filler.size() + tag.size(), piece);
        EXPECT_EQ(doc.parse(filler + tag + "/></a>"), count == 1024) << count;
    }
}

// A streamed parse stops at the first byte past maxText, and once the tree would pass maxTree:
// the root's kept text counts, and so does every element.
TEST(XMLDocumentTest, StreamedParseBoundsTheTextAndTheTree) {
    const std::string text = "<a>" + std::string(100000, 'x') + "<b/></a>";
    const auto parse = [](const std::string& t, uint64_t maxText, uint64_t maxTree, XMLDocument& doc) {
        std::istringstream stream(t);
        return doc.parseStreamWithin(stream, maxText, maxTree);
    };
    XMLDocument doc = XMLDocument::create("old");
    EXPECT_EQ(parse(text, text.size() - 1, UINT64_MAX, doc), XMLDocument::ParseResult::TooLarge);
    EXPECT_EQ(parse(text, UINT64_MAX, 100000, doc), XMLDocument::ParseResult::TooLarge);
    EXPECT_EQ(doc.root->name, "old");
    EXPECT_EQ(parse(text, text.size(), 262144, doc), XMLDocument::ParseResult::Parsed);
    EXPECT_EQ(doc.root->text().size(), 100000u);
    // The content grows within the text's bound: a doubling past it would take up to twice that.
    EXPECT_LE(doc.root->content.capacity(), text.size());
    ASSERT_TRUE(doc.parse(text));
    EXPECT_LE(doc.root->content.capacity(), text.size());

    std::string elements = "<a>";
    for (int i = 0; i < 1000; ++i)
        elements += "<b/>";
    elements += "</a>";
    EXPECT_EQ(parse(elements, UINT64_MAX, 1000 * sizeof(XMLDocument::Node), doc),
              XMLDocument::ParseResult::TooLarge);
    EXPECT_EQ(parse(elements, UINT64_MAX, 1001 * (sizeof(XMLDocument::Node) + 64), doc),
              XMLDocument::ParseResult::Parsed);
    EXPECT_EQ(doc.root->childCount(), 1000u);
    EXPECT_EQ(parse("<a>", UINT64_MAX, UINT64_MAX, doc), XMLDocument::ParseResult::Malformed);
    EXPECT_EQ(parse(std::string(1000, '\0'), UINT64_MAX, UINT64_MAX, doc),
              XMLDocument::ParseResult::Malformed);
}

// The bytes the process's heap holds for its callers now.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The tree's charge follows what its elements and attributes take as they grow, their lists
// included: a tree whose heap exceeds the bound is refused, whatever the shape of its elements
// (many empty attributes each, many children of one parent, long names and values), and one well
// within it reads.
TEST(XMLDocumentTest, TheTreeBoundCountsWhatElementsAndAttributesTake) {
    const auto element = [](int attributes, const std::string& name, const std::string& value) {
        std::string e = "<" + name;
        for (int a = 0; a < attributes; ++a)
            e += " a" + std::to_string(a) + "=\"" + value + "\"";
        return e + "/>";
    };
    const struct {
        const char* what;
        std::string item;
    } shapes[] = {
        {"twenty empty attributes", element(20, "e", "")},
        {"three empty attributes", element(3, "e", "")},
        {"no attribute", element(0, "e", "")},
        {"long names and values", element(5, "element_of_a_long_name", std::string(40, 'v'))},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::string text = "<document>";
        for (int i = 0; i < 3000; ++i)
            text += shape.item;
        text += "</document>";
        size_t taken = 0;
        {
            XMLDocument doc;
            std::istringstream stream(text);
            const size_t before = heapInUse();
            ASSERT_EQ(doc.parseStreamWithin(stream, UINT64_MAX, UINT64_MAX),
                      XMLDocument::ParseResult::Parsed);
            taken = heapInUse() - before;
        }
        XMLDocument doc;
        std::istringstream under(text);
        EXPECT_EQ(doc.parseStreamWithin(under, UINT64_MAX, taken * 95 / 100),
                  XMLDocument::ParseResult::TooLarge)
            << taken;
        std::istringstream within(text);
        EXPECT_EQ(doc.parseStreamWithin(within, UINT64_MAX, taken * 2), XMLDocument::ParseResult::Parsed)
            << taken;
    }
}

std::string nested(size_t depth, const std::string& inner = std::string()) {
    std::string text;
    text.reserve(depth * 7 + inner.size());
    for (size_t i = 0; i < depth; ++i)
        text += "<e>";
    text += inner;
    for (size_t i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// White space alone between elements is layout: however long, it costs the tree nothing (as a few
// runs of one character, or, when it has many, as text dropped at the next element), while the
// same text as an element's whole text, or in front of other text, is kept byte for byte.
TEST(XMLDocumentTest, BlankTextBetweenElementsIsNotKept) {
    const std::string layout = "\n" + std::string(300000, ' ') + "\t\t";
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += std::string(size_t(i % 50), ' ') + "\n\t";
    const auto parse = [](const std::string& t, uint64_t maxTree, XMLDocument& doc) {
        std::istringstream stream(t);
        return doc.parseStreamWithin(stream, UINT64_MAX, maxTree);
    };
    XMLDocument doc;
    for (const std::string& blank : {layout, lines}) {
        SCOPED_TRACE(blank.size());
        const uint64_t small = blank == layout ? 4096 : 4 * blank.size();
        EXPECT_EQ(parse("<a>" + blank + "<b/>" + blank + "<c>" + blank + "<d/></c></a>", small, doc),
                  XMLDocument::ParseResult::Parsed);
        EXPECT_EQ(doc.root->text(), "");
        EXPECT_EQ(doc.root->childCount(), 2u);
        EXPECT_EQ(doc.root->child(1)->text(), "");
        EXPECT_EQ(parse("<a><b>" + blank + "</b></a>", blank.size() / 2, doc),
                  XMLDocument::ParseResult::TooLarge);
        ASSERT_EQ(parse("<a><b>" + blank + "</b></a>", UINT64_MAX, doc), XMLDocument::ParseResult::Parsed);
        EXPECT_EQ(doc.root->child(0)->text(), blank);
        ASSERT_EQ(parse("<a>" + blank + "x<b/></a>", UINT64_MAX, doc), XMLDocument::ParseResult::Parsed);
        EXPECT_EQ(doc.root->text(), blank + "x");
        ASSERT_TRUE(doc.parse("<a>" + blank + "<!--c--><b/></a>"));
        EXPECT_EQ(doc.root->text(), "");
    }
}

// No parse, copy, write or free of a tree goes down the call stack once per level: a parsed tree
// is at most kMaxDepth deep, and a deeper one built in memory is written and freed whole.
TEST(XMLDocumentTest, TreesDeeperThanTheBoundAreRefusedAndDeepTreesFreeWithoutRecursion) {
    const struct {
        size_t depth;
        XMLDocument::ParseResult result;
    } cases[] = {
        {XMLDocument::kMaxDepth, XMLDocument::ParseResult::Parsed},
        {XMLDocument::kMaxDepth + 1, XMLDocument::ParseResult::TooDeep},
        {200000, XMLDocument::ParseResult::TooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // The innermost <x/> is the deepest level.
        const std::string exact = nested(c.depth - 1, "<x/>");
        XMLDocument doc = XMLDocument::create("old");
        XMLDocument::ParseResult result = XMLDocument::ParseResult::Parsed;
        EXPECT_EQ(doc.parse(exact, &result), c.result == XMLDocument::ParseResult::Parsed);
        EXPECT_EQ(result, c.result);
        std::istringstream stream(exact);
        EXPECT_EQ(doc.parseStreamWithin(stream, UINT64_MAX, UINT64_MAX), c.result);
        std::istringstream whole(exact);
        EXPECT_EQ(doc.parseStream(whole, &result), c.result == XMLDocument::ParseResult::Parsed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(doc.root->name, c.result == XMLDocument::ParseResult::Parsed ? "e" : "old");
    }
    EXPECT_EQ(XMLDocument::describe(XMLDocument::ParseResult::TooDeep),
              "is damaged: elements nested deeper than 256");

    XMLDocument deep = XMLDocument::create("e");
    XMLDocument::NodePtr at = deep.root;
    for (int i = 0; i < 200000; ++i)
        at = at->appendChild("e");
    at.reset();
    const XMLDocument copy = deep;
    const std::string written = deep.toString();
    // 200,000 elements with a start and an end tag, the innermost empty one, the declaration.
    EXPECT_EQ(std::count(written.begin(), written.end(), '<'), 2 * 200000 + 1 + 1);
    deep = XMLDocument();
    XMLDocument::ParseResult result = XMLDocument::ParseResult::Parsed;
    XMLDocument again;
    EXPECT_FALSE(again.parse(written, &result));
    EXPECT_EQ(result, XMLDocument::ParseResult::TooDeep);
    EXPECT_EQ(copy.root->childCount(), 1u) << "a copy shares the tree, which outlives the original";
}

// An attribute value longer than the parser takes is refused as too large, not as damaged text.
TEST(XMLDocumentTest, AttributeValuesPastTheParsersLimitAreTooLarge) {
    for (const size_t length : {XMLDocument::kMaxAttributeBytes, XMLDocument::kMaxAttributeBytes + 1}) {
        SCOPED_TRACE(length);
        const std::string text = "<a><b v='" + std::string(length, 'v') + "'/></a>";
        XMLDocument doc;
        XMLDocument::ParseResult result = XMLDocument::ParseResult::Malformed;
        const bool fits = length == XMLDocument::kMaxAttributeBytes;
        EXPECT_EQ(doc.parse(text, &result), fits);
        EXPECT_EQ(result, fits ? XMLDocument::ParseResult::Parsed : XMLDocument::ParseResult::TooLarge);
        if (fits) {
            EXPECT_EQ(doc.root->child(0)->attribute("v", "").size(), length);
        }
    }
}

TEST(XMLDocumentTest, ParseBoolAcceptsOnlyThreeSpellings) {
    for (const char* yes : {"yes", "true", "1"})
        EXPECT_TRUE(XMLDocument::parseBool(yes)) << yes;
    for (const char* no : {"Yes", "TRUE", "True", "on", "no", "false", "0", "", " 1", "1 "})
        EXPECT_FALSE(XMLDocument::parseBool(no)) << no;
    EXPECT_EQ(XMLDocument::formatBool(true), "true");
    EXPECT_EQ(XMLDocument::formatBool(false), "false");
}

// --- numbers, in the classic locale and under a German process locale ------

// A numpunct with ',' as decimal point and '.' grouping, the way a German
// process locale formats numbers.
struct GermanPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

void checkNumberTable() {
    struct DoubleCase {
        double value;
        const char* text;
    } doubles[] = {
        {1.0, "1.0000000000000000e+000"},    {-0.25, "-2.5000000000000000e-001"},
        {0.1, "1.0000000000000001e-001"},    {1e300, "1.0000000000000001e+300"},
        {5e-324, "4.9406564584124654e-324"}, {123456789.0, "1.2345678900000000e+008"},
        {-0.0, "-0.0000000000000000e+000"},
    };
    for (const DoubleCase& c : doubles) {
        EXPECT_EQ(XMLDocument::formatDouble(c.value), c.text);
        const double back = XMLDocument::parseDouble(c.text);
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.text;
    }
    EXPECT_EQ(XMLDocument::formatFloat(1.0f), "1.00000000e+000");
    EXPECT_EQ(XMLDocument::formatFloat(0.1f), "1.00000001e-001");
    EXPECT_EQ(XMLDocument::parseFloat("1.00000001e-001"), 0.1f);
    // The float after 1000 needs the ninth digit: 1.0000001e+003 reads back as the one after it.
    const float afterThousand = std::nextafter(1000.0f, 2000.0f);
    EXPECT_EQ(XMLDocument::formatFloat(afterThousand), "1.00000006e+003");
    EXPECT_EQ(XMLDocument::parseFloat(XMLDocument::formatFloat(afterThousand)), afterThousand);
    EXPECT_EQ(XMLDocument::formatInt(-1234567), "-1234567");
    EXPECT_EQ(XMLDocument::formatInt(INT32_MIN), "-2147483648");
    EXPECT_EQ(XMLDocument::formatUInt64(UINT64_MAX), "18446744073709551615");

    struct ParseCase {
        const char* text;
        double asDouble;
        int32_t asInt;
    } parses[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {" 42", 42, 42},
        {"7.9", 7.9, 7},
        {"12abc", 12, 12},
        {"-3", -3, -3},
        {"+5", 5, 5},
        {"\t\n 1e2x", 100, 1},
        {"2.5e-01", 0.25, 2},
        {"1,5", 1, 1},
        {"- 1", 0, 0},
        {"99999999999", 99999999999.0, INT32_MAX},
        {"1e400", HUGE_VAL, 1},
        {"-1e400", -HUGE_VAL, -1},
        {"1e-400", 0, 1},
    };
    for (const ParseCase& c : parses) {
        EXPECT_EQ(XMLDocument::parseDouble(c.text), c.asDouble) << '"' << c.text << '"';
        EXPECT_EQ(XMLDocument::parseInt(c.text), c.asInt) << '"' << c.text << '"';
    }
    EXPECT_EQ(XMLDocument::parseUInt64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(XMLDocument::parseUInt64("x"), 0u);

    // Non-finite values read back as what they were.
    EXPECT_TRUE(std::isinf(XMLDocument::parseDouble(XMLDocument::formatDouble(HUGE_VAL))));
    EXPECT_TRUE(std::isnan(XMLDocument::parseDouble(XMLDocument::formatDouble(std::nan("")))));

    // Doubles (17 significant digits) and floats (9) round trip bit-exactly.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        const double back = XMLDocument::parseDouble(XMLDocument::formatDouble(d));
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << XMLDocument::formatDouble(d);
        const uint32_t fbits = uint32_t(bits);
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(f))
            continue;
        const float fback = XMLDocument::parseFloat(XMLDocument::formatFloat(f));
        ASSERT_EQ(std::memcmp(&fback, &f, sizeof f), 0) << XMLDocument::formatFloat(f);
    }
}

TEST(XMLDocumentNumbersTest, ClassicLocale) {
    checkNumberTable();
}

TEST(XMLDocumentNumbersTest, GermanCppGlobalLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GermanPunct));
    std::ostringstream german;
    german << 1.5;
    checkNumberTable();
    std::locale::global(previous);
    EXPECT_EQ(german.str(), "1,5") << "the global locale did take effect";
}

// The C library's own locale, as a desktop program sets it from the
// environment. de_DE is generated into a private folder when the system has
// the locale sources; without them the test skips.
class GermanProcessLocale : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (setlocale(LC_ALL, "de_DE.UTF-8")) {
            available_ = true;
            return;
        }
        folder_ = testing::TempDir() + "lumak_locale_" + std::to_string(getpid());
        std::filesystem::create_directories(folder_);
        const std::string command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            setenv("LOCPATH", folder_.c_str(), 1);
            available_ = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
        setlocale(LC_ALL, "C");
    }
    static void TearDownTestSuite() {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    static bool available_;
    static std::string folder_;
};
bool GermanProcessLocale::available_ = false;
std::string GermanProcessLocale::folder_;

TEST_F(GermanProcessLocale, NumbersIgnoreTheProcessLocale) {
    if (!available_)
        GTEST_SKIP() << "locale de_DE.UTF-8 is neither installed nor can be generated with localedef";
    ASSERT_TRUE(setlocale(LC_ALL, "de_DE.UTF-8"));
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the process locale did take effect";
    checkNumberTable();
    std::locale::global(previous);
    setlocale(LC_ALL, "C");
}

}  // namespace
