/*
 * Checks the text forms a project archive uses: version numbers, name/value elements and metadata
 * lists. Documents are built in memory and their serialised text is compared whole, so element
 * order, indentation and number spelling are all part of what is fixed here. The metadata tests
 * then feed XML back through the reader, whose result is deliberately narrower than what was
 * written.
 */
#include "project/archive_values.h"

#include <gtest/gtest.h>

#include "document/photos/metadata.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"

TEST(ArchiveVersion, ComparesMajorMinorPatchAsAtoiReadsThem) {
    struct Case {
        const char* text;
        bool newer;
    };
    // The first differing part decides: "0.99.99" stays older than 1.1.0 despite its larger minor
    // and patch. Text without leading digits counts as 0, so "" and "abc" are not newer.
    const Case cases[] = {
        {"1.1.0", false},   {"1.0.9", false},      {"0.8.5", false}, {"", false},
        {"0.99.99", false}, {"1.1.1", true},       {"1.2.0", true},  {"2", true},
        {"2.0", true},      {" +1.1.0x", false},   {"1.1", true},  // the missing '.' reuses "1": 1.1.1
        {"abc", false},     {"99999999999", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerProjectVersion(c.text), c.newer) << c.text;
    EXPECT_EQ(parseProjectVersion("2"), (std::array<int32_t, 3>{2, 2, 2}));
    // Parts compare as numbers, so "10" is ten; the last part has its '.' but no digits and gives
    // 0 instead of reusing the 10.
    EXPECT_EQ(parseProjectVersion("1.10.x"), (std::array<int32_t, 3>{1, 10, 0}));
}

TEST(ArchiveVersion, WriterTakesOnlyTheFiveVersions) {
    ProjectArchiveWriter writer;
    EXPECT_EQ(writer.version(), "1.1.0");
    // Matching is on the exact text, unlike the lenient parsing above: a trailing space or a
    // missing patch number is enough for refusal.
    for (const char* bad : {"1.2.0", "", "1.1", "1.1.0 ", "0.9"})
        EXPECT_FALSE(writer.setVersion(bad)) << bad;
    EXPECT_EQ(writer.version(), "1.1.0");
    EXPECT_TRUE(writer.setVersion("0.9.1"));
    // A refusal after a successful change must keep 0.9.1, not fall back to the initial version.
    EXPECT_FALSE(writer.setVersion("1.2.0"));
    EXPECT_EQ(writer.version(), "0.9.1");
}

TEST(ArchiveNameValue, EachTypeHasItsSpelling) {
    XMLDocument doc = XMLDocument::create("p");
    appendNameValue(*doc.root, "param", "t", std::string("a<b"));
    // The largest 64-bit value, 2^64 - 1; passing through a signed type would print -1.
    appendNameValue(*doc.root, "property", "u", uint64_t(18446744073709551615ull));
    // Seventeen significant digits let a double read back exactly. The exponent has three digits,
    // where printf on Linux would give two.
    appendNameValue(*doc.root, "property", "d", 0.5);
    appendNameValue(*doc.root, "property", "b", false);
    appendNameValue(*doc.root, "meta", "i", int32_t(-3));
    EXPECT_EQ(doc.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p>\n"
              "  <param name=\"t\" value=\"a&lt;b\"/>\n"
              "  <property name=\"u\" value=\"18446744073709551615\"/>\n"
              "  <property name=\"d\" value=\"5.0000000000000000e-001\"/>\n"
              "  <property name=\"b\" value=\"false\"/>\n"
              "  <meta name=\"i\" value=\"-3\"/>\n"
              "</p>\n");
}

TEST(ArchiveMeta, WrittenInByteOrderAndReadBackWithoutEmptyEntries) {
    MetaData meta;
    XMLDocument empty = XMLDocument::create("chunk");
    ProjectArchiveWriter::writeMeta(*empty.root, meta);
    EXPECT_EQ(empty.root->childCount(), 0u) << "no entries, no element";

    // Set out of order on purpose: in byte order capitals precede small letters, so "File/" comes
    // before "depth/", which a case-blind sort would reverse.
    meta.setValue("depth/duration", "2");
    meta.setValue("File/ImageWidth", "10");
    meta.setValue("Exif/Make", "Maker");
    // An empty value is written but dropped on reading, hence four properties out and three
    // entries back.
    meta.setValue("gone", "");
    XMLDocument doc = XMLDocument::create("chunk");
    ProjectArchiveWriter::writeMeta(*doc.root, meta);
    EXPECT_EQ(doc.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<chunk>\n  <meta>\n"
              "    <property name=\"Exif/Make\" value=\"Maker\"/>\n"
              "    <property name=\"File/ImageWidth\" value=\"10\"/>\n"
              "    <property name=\"depth/duration\" value=\"2\"/>\n"
              "    <property name=\"gone\" value=\"\"/>\n"
              "  </meta>\n</chunk>\n");

    XMLDocument parsed;
    // Must stop the test on failure, since the root is dereferenced next.
    ASSERT_TRUE(parsed.parse(doc.toString()));
    MetaData back;
    // The reader takes the "meta" element itself, while the writer takes its parent.
    ProjectArchiveReader::readMeta(*parsed.root->child("meta"), back);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_FALSE(back.contains("gone"));
    EXPECT_EQ(back.value("Exif/Make", ""), "Maker");
}

TEST(ArchiveMeta, MetaTakesPropertiesOnlyParamsTakeAllThreeLaterWins) {
    XMLDocument doc;
    ASSERT_TRUE(
        doc.parse("<meta><property name=\"a\" value=\"1\"/><param name=\"b\" value=\"2\"/>"
                  "<meta name=\"c\" value=\"3\"/><other name=\"d\" value=\"4\"/>"
                  "<property name=\"a\" value=\"5\"/><property value=\"6\"/></meta>"));
    MetaData meta;
    // The nameless property and the foreign elements are skipped without making the read fail.
    EXPECT_TRUE(ProjectArchiveReader::readMeta(*doc.root, meta));
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.value("a", ""), "5");
    TextMap params;
    EXPECT_TRUE(ProjectArchiveReader::readParams(*doc.root, params));
    // The second "a" replaces the first, and "other" is ignored here too.
    EXPECT_EQ(params, (TextMap{{"a", "5"}, {"b", "2"}, {"c", "3"}}));
}
