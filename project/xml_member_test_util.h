// doc.xml members of a few megabytes at most in the archive that expand a thousandfold: the cases
// every reader of an archive's XML member must refuse, and the writer that builds them piece by
// piece.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "project/zip_writer.h"

struct XmlBombCase {
    const char* label;
    std::string head;
    std::string filler;
    size_t repeats;
    std::string tail;
    const char* refusal;
};

// Each is past its bound with room to spare, whatever deflate level the writer uses: blanks the
// tree keeps (the text of the root before its first child), blanks it drops (between elements),
// empty elements, zero bytes, which are no XML at all, an attribute value of 10^8 characters and
// elements nested 180,000 deep.
inline std::vector<XmlBombCase> xmlBombCases(const std::string& root, const std::string& child) {
    const size_t blanks = size_t(96) << 20;
    return {
        {"kept blanks", root, " ", blanks, "</document>", "doc.xml is too large"},
        {"dropped blanks", root + child, " ", blanks, "</document>", "doc.xml is too large"},
        {"empty elements", root, "<a/>", size_t(1) << 20, "</document>", "doc.xml is too large"},
        {"zero bytes", "", std::string(1, '\0'), blanks, "", "doc.xml is damaged"},
        {"long attribute value", root + child + "<a v=\"", "v", 100000000, "\"/></document>",
         "doc.xml is too large"},
        {"deep nesting", root + child, "<a>", 180000, "</document>",
         "doc.xml is damaged: elements nested deeper than 256"},
    };
}

// An archive whose one member doc.xml holds head, filler repeated, tail; written a megabyte at a
// time.
inline void writeXmlBomb(const std::string& archive, const XmlBombCase& c) {
    ZipWriter zip;
    ASSERT_TRUE(zip.open(archive));
    ASSERT_TRUE(zip.beginEntry("doc.xml", true) && zip.writeString(c.head));
    const size_t perPiece = std::max<size_t>(1, (size_t(1) << 20) / c.filler.size());
    std::string piece;
    for (size_t k = 0; k < perPiece; ++k)
        piece += c.filler;
    for (size_t done = 0; done < c.repeats; done += perPiece)
        ASSERT_TRUE(zip.writeString(
            done + perPiece <= c.repeats ? piece : piece.substr(0, (c.repeats - done) * c.filler.size())));
    ASSERT_TRUE(zip.writeString(c.tail));
    ASSERT_TRUE(zip.close());
}

// `levels` elements of the name, each inside the one before: "<e><e></e></e>" for 2.
inline std::string nestedElements(size_t levels, const std::string& name) {
    std::string text;
    text.reserve(levels * (2 * name.size() + 5));
    for (size_t i = 0; i < levels; ++i)
        text += "<" + name + ">";
    for (size_t i = 0; i < levels; ++i)
        text += "</" + name + ">";
    return text;
}

// The depths every XML reader is tried at: the deepest it must read, one past it, and one that
// a reader that recursed per level would not survive.
inline const size_t kNestingDepths[] = {256, 257, 200000};
