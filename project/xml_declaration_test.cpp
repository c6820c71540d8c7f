#include "project/xml_declaration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A small format with every kind of rule: ids in two spaces, one opened per box, references
// between them, lists of a fixed and of any length, a group of attributes, and an item.
const char* const kShelf = R"(
shelf: @version! box* note=text? ^label
box: @id:u!#box @label&label @next:i&box ^slot slot* corner? pose=nine? sizes=many?
slot: @at:i!#slot @(x,y,z):f
corner: - @name!#label @(a,b):d value=one?
text: %s
nine: %f9
many: %f*
one: %b
)";

XMLDocument parsedTree(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

std::string checkedShelf(const std::string& text,
                         XmlDeclaration::Values values = XmlDeclaration::Values::Checked) {
    static const XmlDeclaration shelf(kShelf);
    const XMLDocument document = parsedTree(text);
    return shelf.check(*document.root, values);
}

TEST(XmlDeclarationTest, WhatTheDeclarationDoesNotAllowIsNamed) {
    const struct {
        const char* text;
        const char* fault;  // empty: the tree conforms
    } cases[] = {
        {"<shelf version=\"1\"/>", ""},
        {"<shelf version=\"1\"><box id=\"0\"><slot at=\"0\" x=\"1\" y=\"2\" z=\"3\"/><slot at=\"1\"/></box>"
         "<box id=\"1\" next=\"0\"><slot at=\"0\"/><pose> 1 0 0\n0 1 0 0 0 1 </pose><sizes/></box>"
         "<note>any &amp; all</note></shelf>",
         ""},
        {"<shelf/>", "element shelf: attribute version is missing"},
        {"<shelf version=\"1\" colour=\"red\"/>", "element shelf: attribute colour is unknown"},
        {"<shelf version=\"1\"><bax id=\"0\"/></shelf>", "element shelf: element bax is unknown"},
        {"<shelf version=\"1\"><note/><note/></shelf>",
         "element shelf: element note is given more than once"},
        {"<shelf version=\"1\">loose</shelf>", "element shelf: text where it holds none"},
        {"<shelf version=\"1\"><box id=\"0\"/>loose</shelf>", "element shelf: text among its elements"},
        // Lists: the count, then each value; a blank inside a number makes two.
        {"<shelf version=\"1\"><box id=\"0\"><pose>1 0 0 0 1 0 0 0</pose></box></shelf>",
         "element pose: 8 numbers where 9 are needed"},
        {"<shelf version=\"1\"><box id=\"0\"><pose>1 0 0 0 1 0 0 0 -2.5322 -001</pose></box></shelf>",
         "element pose: 10 numbers where 9 are needed"},
        {"<shelf version=\"1\"><box id=\"0\"><pose>1 0 0 0 1 0 0 0 nan</pose></box></shelf>",
         "element pose: \"nan\" is not a finite number"},
        {"<shelf version=\"1\"><box id=\"0\"><sizes>1 2 x</sizes></box></shelf>",
         "element sizes: \"x\" is not a number"},
        // Attribute values and groups.
        {"<shelf version=\"1\"><box id=\"-1\"/></shelf>",
         "element box, attribute id: \"-1\" is not a non-negative integer"},
        {"<shelf version=\"1\"><box id=\"0\"><slot at=\"0\" x=\"1\" z=\"3\"/></box></shelf>",
         "element slot: attribute y is missing"},
        {"<shelf version=\"1\"><box id=\"0\"><slot at=\"0\" x=\"1\" y=\"inf\" z=\"3\"/></box></shelf>",
         "element slot, attribute y: \"inf\" is not a finite number"},
        // Ids: unique in their space, which a box opens for its slots; references resolve.
        {"<shelf version=\"1\"><box id=\"1\"/><box id=\"01\"/></shelf>",
         "element box, attribute id: \"01\" is given twice"},
        {"<shelf version=\"1\"><box id=\"0\"><slot at=\"2\"/></box><box id=\"1\"><slot "
         "at=\"2\"/></box></shelf>",
         ""},
        {"<shelf version=\"1\"><box id=\"0\"><slot at=\"2\"/><slot at=\"2\"/></box></shelf>",
         "element slot, attribute at: \"2\" is given twice"},
        {"<shelf version=\"1\"><box id=\"0\" next=\"7\"/></shelf>",
         "element box, attribute next: \"7\" names no box"},
        {"<shelf version=\"1\"><box id=\"0\" next=\"1\"/><box id=\"1\"/></shelf>", ""},
        {"<shelf version=\"1\"><box id=\"0\" next=\"\"/></shelf>",
         "element box, attribute next: \"\" is not an integer"},
        {"<shelf version=\"1\"><box id=\"0\" next=\"abc\"/></shelf>",
         "element box, attribute next: \"abc\" is not an integer"},
        {"<shelf version=\"1\"><box id=\"0\" label=\"a\"/></shelf>",
         "element box, attribute label: \"a\" names no label"},
        {"<shelf version=\"1\"><box id=\"0\" label=\"a\"><corner name=\"a\"/></box></shelf>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checkedShelf(c.text), c.fault);
    }
}

// Left to a reader that checks its values, a value of the wrong type passes; the count of a list
// and the values of ids and references do not.
TEST(XmlDeclarationTest, ValuesLeftToTheReaderKeepListsIdsAndReferences) {
    const auto left = XmlDeclaration::Values::LeftToReader;
    EXPECT_EQ(checkedShelf(
                  "<shelf version=\"1\"><box id=\"0\"><slot at=\"0\" x=\"a\" y=\"b\" z=\"c\"/></box></shelf>",
                  left),
              "");
    EXPECT_EQ(
        checkedShelf("<shelf version=\"1\"><box id=\"0\"><pose>a b c d e f g h i</pose></box></shelf>", left),
        "");
    EXPECT_EQ(checkedShelf("<shelf version=\"1\"><box id=\"0\"><pose>1 2</pose></box></shelf>", left),
              "element pose: 2 numbers where 9 are needed");
    EXPECT_EQ(checkedShelf("<shelf version=\"1\"><box id=\"x\"/></shelf>", left),
              "element box, attribute id: \"x\" is not an integer");
    EXPECT_EQ(checkedShelf("<shelf version=\"1\"><box id=\"0\" next=\"\"/></shelf>", left),
              "element box, attribute next: \"\" is not an integer");
}

// An item's fault is noted against it, the rest of it unchecked, and the file goes on; its id
// still counts. The reader's ValueCheck then hears of it where the reader reads the item.
TEST(XmlDeclarationTest, AnItemsFaultLeavesTheItemOutAndTheReaderHearsOfIt) {
    static const XmlDeclaration shelf(kShelf);
    const XMLDocument document = parsedTree(
        "<shelf version=\"1\"><box id=\"0\" label=\"a\"><corner name=\"a\" a=\"1\"><value>maybe</value>"
        "</corner></box><box id=\"1\"><corner name=\"b\"><value>yes</value></corner></box></shelf>");
    XmlDeclaration::LeftOut leftOut;
    EXPECT_EQ(shelf.check(*document.root, XmlDeclaration::Values::Checked, &leftOut), "");
    const XMLDocument::Node* first = document.root->child(0)->child("corner").get();
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut.begin()->first, first);
    EXPECT_EQ(leftOut.begin()->second, "element corner: attribute b is missing");
    // Without a place for it, the item's fault is the file's.
    EXPECT_EQ(shelf.check(*document.root), "element corner: attribute b is missing");

    XMLDocument::ValueCheck values;
    XmlDeclaration::noteIfLeftOut(*first);
    EXPECT_FALSE(values.failed()) << "no scope: nothing is noted";
    {
        const XmlDeclaration::LeftOutScope scope(leftOut);
        XmlDeclaration::noteIfLeftOut(*document.root->child(1)->child("corner"));
        EXPECT_FALSE(values.failed());
        XmlDeclaration::noteIfLeftOut(*first);
    }
    EXPECT_EQ(values.fault(), "element corner: attribute b is missing");
}

TEST(XmlDeclarationTest, DeclarationsThatBreakTheGrammarAreRefused) {
    for (const char* text :
         {"", "box @id", "a: b\nb: %q", "a: b", "a: @\n", "a: @(x,y:f", "a: b?\nb: c\nb: d"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(XmlDeclaration{text}, std::logic_error);
    }
}

// The walk keeps its own stack: a tree nested as deep as the parser allows, declared so, checks
// without recursing once per level.
TEST(XmlDeclarationTest, DeepTreesAreWalkedWithoutRecursion) {
    const XmlDeclaration nested("x: x?\n");
    std::string text;
    for (size_t i = 0; i < XMLDocument::kMaxDepth; ++i)
        text += "<x>";
    for (size_t i = 0; i < XMLDocument::kMaxDepth; ++i)
        text += "</x>";
    const XMLDocument document = parsedTree(text);
    EXPECT_EQ(nested.check(*document.root), "");
    const XMLDocument other = parsedTree("<y/>");
    EXPECT_EQ(nested.check(*other.root), "the root element is y, not x");
}

}  // namespace
