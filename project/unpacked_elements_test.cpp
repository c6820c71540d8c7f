/*
 * Checks the element readers and writers by building small documents, comparing their exact text,
 * and parsing that text again to compare the values. Handwritten XML covers what the writers do
 * not produce: repeated children, short lists, incomplete properties and the older matrix layout.
 * Outputs are often filled with marker values before a read, so that an entry left alone can be
 * told from one that was written. The tests look at return values and results, not at the notes
 * made in XMLDocument::ValueCheck.
 */
#include "project/unpacked_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/photos/metadata.h"
#include "document/records/chunk_transform.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Puts the declaration in front of a bare fragment and leaves text that already starts with one as
// it is, so both handwritten XML and toString output can be passed. The check is an EXPECT because
// the ASSERT macros cannot be used in a function that returns a value. A document used as a
// temporary lives only to the end of its full expression; keep it in a local when its nodes are
// needed longer.
XMLDocument parsed(const std::string& body) {
    XMLDocument document = XMLDocument::create("");
    const std::string text = body.compare(0, 5, "<?xml") == 0 ? body : kDeclaration + body;
    EXPECT_TRUE(document.parse(text)) << body;
    return document;
}

TEST(UnpackedPropertyTest, ValuesTakeTheProjectNumberForms) {
    struct Case {
        double value;
        const char* text;
    };
    // Seventeen significant digits are enough to give back the same double, which is why 0.1 shows
    // a final 1 and -2.5e123 shows a run of nines. The exponent has a sign and at least three
    // digits.
    const Case cases[] = {
        {1.0, "1.0000000000000000e+000"},       {0.1, "1.0000000000000001e-001"},
        {-0.125, "-1.2500000000000000e-001"},   {0.0, "0.0000000000000000e+000"},
        {1e-300, "1.0000000000000000e-300"},    {-2.5e123, "-2.4999999999999999e+123"},
        {12345.678, "1.2345678000000000e+004"},
    };
    for (const Case& c : cases) {
        XMLDocument document = XMLDocument::create("settings");
        savePropertyXml(*document.root, "accuracy", c.value);
        const XMLDocument::NodePtr property = document.root->child(0);
        // Comparing the whole attribute list also fixes the order, name before value, and that
        // there is no third attribute.
        EXPECT_EQ(property->attributes, (std::vector<std::pair<std::string, std::string>>{
                                            {"name", "accuracy"}, {"value", c.text}}));
        // Read back as written, to the last bit.
        EXPECT_EQ(XMLDocument::parseDouble(property->attribute("value", "")), c.value) << c.text;
    }
    XMLDocument document = XMLDocument::create("settings");
    savePropertyXml(*document.root, "fixed", true);
    // The cast and the bool literals select the overloads. The empty name further down is written
    // like any other, although the readers skip such a property.
    savePropertyXml(*document.root, "master_channel", int32_t(-3));
    savePropertyXml(*document.root, "", false);
    EXPECT_EQ(document.toString(), kDeclaration +
                                       "<settings>\n"
                                       "  <property name=\"fixed\" value=\"true\"/>\n"
                                       "  <property name=\"master_channel\" value=\"-3\"/>\n"
                                       "  <property name=\"\" value=\"false\"/>\n"
                                       "</settings>\n");
}

TEST(UnpackedMetaTest, WritesKeysInByteOrderAndSkipsAnEmptyMap) {
    XMLDocument document = XMLDocument::create("camera");
    MetaData empty;
    EXPECT_TRUE(saveMetaXml(*document.root, empty));
    EXPECT_EQ(document.root->childCount(), 0u);

    // The keys are set out of order on purpose. Byte order puts capitals before small letters, so
    // "exif/lower" comes after "File/ImageWidth".
    MetaData meta;
    meta.setValue("File/ImageWidth", "4000");
    meta.setValue("Exif/Model", "M1");
    // Holds the characters that need escaping in an attribute. The line break has to be written as
    // a character reference, because an XML parser turns a raw one in an attribute value into a
    // space.
    meta.setValue("Exif/Make", "a<b & \"c\"\nd");
    meta.setValue("exif/lower", "x");
    meta.setValue("Empty", "");
    EXPECT_TRUE(saveMetaXml(*document.root, meta));
    EXPECT_EQ(document.toString(),
              kDeclaration +
                  "<camera>\n"
                  "  <meta>\n"
                  "    <property name=\"Empty\" value=\"\"/>\n"
                  "    <property name=\"Exif/Make\" value=\"a&lt;b &amp; &quot;c&quot;&#10;d\"/>\n"
                  "    <property name=\"Exif/Model\" value=\"M1\"/>\n"
                  "    <property name=\"File/ImageWidth\" value=\"4000\"/>\n"
                  "    <property name=\"exif/lower\" value=\"x\"/>\n"
                  "  </meta>\n"
                  "</camera>\n");

    // Read back into a map that holds another key: special characters come back, the empty
    // value does not, the other key stays.
    const XMLDocument back = parsed(document.toString());
    MetaData read;
    read.setValue("Kept", "1");
    EXPECT_TRUE(loadMetaXml(*back.root->child("meta"), read));
    // Four of the five written entries have a value, and "Kept" was there before: 4 + 1 = 5.
    EXPECT_EQ(read.size(), 5u);
    EXPECT_EQ(read.value("Exif/Make", ""), "a<b & \"c\"\nd");
    EXPECT_EQ(read.value("Kept", ""), "1");
    EXPECT_FALSE(read.contains("Empty"));
}

TEST(UnpackedMetaTest, ReadsOnlyCompletePropertiesAndTheLastOfARepeatedName) {
    const XMLDocument document = parsed(
        "<meta>"
        "<property name=\"a\" value=\"1\"/><property name=\"a\" value=\"2\"/>"
        "<property name=\"\" value=\"3\"/><property value=\"4\"/><property name=\"b\"/>"
        "<param name=\"c\" value=\"5\"/><meta name=\"d\" value=\"6\"/>"
        "</meta>");
    MetaData meta;
    loadMetaXml(*document.root, meta);
    // Only the two "a" entries are complete properties, and the second replaces the first. The
    // others lack a name or a value, or are elements of another kind, even though "param" and the
    // inner "meta" carry both attributes.
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.value("a", ""), "2");

    PropertyMap map;
    EXPECT_TRUE(loadPropertiesXml(*document.root, map));
    EXPECT_EQ(map, (PropertyMap{{"a", "2"}}));

    // A control byte written into a value comes back as "?".
    XMLDocument written = XMLDocument::create("x");
    MetaData control;
    // The hex escape ends at "z" because that is no hex digit; a letter from a to f there would
    // become part of the escape. The tab is kept, so not every character below the space is
    // replaced.
    control.setValue("k", std::string("a\x01z\tb"));
    saveMetaXml(*written.root, control);
    MetaData back;
    loadMetaXml(*parsed(written.toString()).root->child("meta"), back);
    EXPECT_EQ(back.value("k", ""), "a?z\tb");
}

TEST(UnpackedNumberListTest, ReadsAnyWhiteSpaceAndDecimalFormAndStopsAtTheFirstNonNumber) {
    struct Case {
        const char* text;
        int read;
        std::vector<double> values;  // after reading into {9, 9, 9}
    };
    // Rows cover surplus items, which are not stored, a stop at "x" that leaves the later 6
    // unread, and a short list that keeps the last 9. "nan" stops the reading at once, because
    // only finite numbers are accepted.
    const Case cases[] = {
        {"1.0000000000000000e+000 -2.5000000000000000e-001 3", 3, {1, -0.25, 3}},
        {"1\t0.5\n\n1e-3", 3, {1, 0.5, 0.001}},
        {"  4 5 6 7 8", 3, {4, 5, 6}},
        {"4 x 6", 1, {4, 9, 9}},
        {"4 5", 2, {4, 5, 9}},
        {"", 0, {9, 9, 9}},
        {"nan 1 2", 0, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        // Filled again for each row, so a 9 in the result means the entry was not written.
        double values[3] = {9, 9, 9};
        EXPECT_EQ(parseNumberList(c.text, values, 3), c.read) << c.text;
        EXPECT_EQ(std::vector<double>(values, values + 3), c.values) << c.text;
    }
    const double written[3] = {1.0, -0.25, 0.0};
    EXPECT_EQ(formatNumberList(written, 3),
              "1.0000000000000000e+000 -2.5000000000000000e-001 0.0000000000000000e+000");
}

// Each inner triple is one axis, a column of the rotation, although the literals look like matrix
// rows. Center and size are the same for every region made here, which the tests below use when
// they compare them.
Region regionWithColumns(const double (&columns)[3][3]) {
    Region region{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            region.rotation(r, c) = columns[c][r];
    region.center = vector3d(1, 2, 3);
    region.size = vector3d(2, 3, 4);
    return region;
}

TEST(UnpackedRegionTest, WritesUnitAxesOneAfterAnotherAndReadsThemBack) {
    // With axes already of unit length the numbers are written as held, so the whole text can be
    // compared exactly.
    const Region identity = regionWithColumns({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    XMLDocument document = XMLDocument::create("chunk");
    saveRegionXml(*document.root, identity);
    const std::string one = "1.0000000000000000e+000", zero = "0.0000000000000000e+000";
    EXPECT_EQ(
        document.toString(),
        kDeclaration + "<chunk>\n  <region>\n    <center>" + one +
            " 2.0000000000000000e+000 3.0000000000000000e+000</center>\n    <size>2.0000000000000000e+000 "
            "3.0000000000000000e+000 4.0000000000000000e+000</size>\n    <R>" +
            one + " " + zero + " " + zero + " " + zero + " " + one + " " + zero + " " + zero + " " + zero +
            " " + one + "</R>\n  </region>\n</chunk>\n");

    struct Case {
        double columns[3][3];
        std::vector<double> written;  // the "R" list
        double expected[3][3];        // columns read back
    };
    // The first row loses a scale of 2. The second is a quarter turn, which is not symmetric, so
    // swapping rows and columns would show. In the third, (0, 3, 4) has length 5 and becomes (0,
    // 0.6, 0.8), while the zero column stays zero instead of being divided by its length.
    const Case cases[] = {
        {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
         {0, 1, 0, -1, 0, 0, 0, 0, 1},
         {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {{{0, 0, 0}, {0, 3, 4}, {0, 0, 1}},
         {0, 0, 0, 0, 0.6, 0.8, 0, 0, 1},
         {{0, 0, 0}, {0, 0.6, 0.8}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        XMLDocument out = XMLDocument::create("chunk");
        saveRegionXml(*out.root, regionWithColumns(c.columns));
        double axes[9];
        // An ASSERT, because axes starts uninitialised and must not be compared unless all nine
        // numbers were read.
        ASSERT_EQ(parseNumberList(out.root->child("region")->child("R")->text(), axes, 9), 9);
        // Normalising may round the last bits of values such as 0.6 and 0.8, so these are compared
        // with a tolerance.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(axes[i], c.written[i], 1e-15) << i;
        Region back{};
        EXPECT_TRUE(loadRegionXml(*parsed(out.toString()).root->child("region"), back));
        const Region expected = regionWithColumns(c.expected);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back.rotation[i], expected.rotation[i], 1e-15) << i;
        // Exact equality holds here: center and size are not normalised, and regionWithColumns
        // gives them the same values in both regions.
        EXPECT_EQ(back.center, identity.center);
        EXPECT_EQ(back.size, identity.size);
    }
}

TEST(UnpackedRegionTest, MissingAndShortListsLeaveZeros) {
    // Starts with a full region, so the zeros below show that loading replaces old values instead
    // of keeping them.
    Region region = regionWithColumns({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_TRUE(loadRegionXml(*parsed("<region><center>5 6</center><size>1 2 3</size><size>7</size>"
                                      "<other>1 1 1</other></region>")
                                   .root,
                              region));
    // "5 6" fills two entries and the third stays at its starting zero.
    EXPECT_EQ(region.center, vector3d(5, 6, 0));
    // A repeated child reads over what the first one gave.
    EXPECT_EQ(region.size, vector3d(7, 2, 3));
    // There is no "R" child, so the identity held before the call is gone as well.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(region.rotation[i], 0.0);
}

TEST(UnpackedChunkTransformTest, WritesOnlyTheSetPartsAndReadsThemBack) {
    ChunkTransform scaleOnly;
    scaleOnly.storedScale = 2.5;
    scaleOnly.scaleSet = true;
    scaleOnly.storedTranslation = vector3d(7, 8, 9);  // not set: not written
    XMLDocument document = XMLDocument::create("chunk");
    saveChunkTransformXml(*document.root, scaleOnly);
    EXPECT_EQ(
        document.toString(),
        kDeclaration +
            "<chunk>\n  <transform>\n    <scale>2.5000000000000000e+000</scale>\n  </transform>\n</chunk>\n");
    // Only the scale flag may come back set; a reader that filled in defaults for absent children
    // would set the other two.
    ChunkTransform back;
    EXPECT_TRUE(loadChunkTransformXml(*parsed(document.toString()).root->child("transform"), back));
    EXPECT_TRUE(back.scaleSet);
    EXPECT_FALSE(back.rotationSet);
    EXPECT_FALSE(back.translationSet);
    EXPECT_EQ(back.storedScale, 2.5);

    ChunkTransform full;
    // A quarter turn differs from its transpose, so a mix-up of row and column order would change
    // the list.
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::copy(R, R + 9, full.storedRotation.data());
    full.storedTranslation = vector3d(1e6, -0.1, 3);
    full.storedScale = 0.3;
    full.rotationSet = full.translationSet = full.scaleSet = true;
    XMLDocument both = XMLDocument::create("chunk");
    saveChunkTransformXml(*both.root, full);
    ChunkTransform read;
    EXPECT_TRUE(loadChunkTransformXml(*parsed(both.toString()).root->child("transform"), read));
    EXPECT_TRUE(read.rotationSet && read.translationSet && read.scaleSet);
    EXPECT_EQ(std::vector<double>(read.storedRotation.data(), read.storedRotation.data() + 9),
              std::vector<double>(R, R + 9));
    // Compared exactly, since the written digits give back the same doubles, also for values such
    // as -0.1 and 0.3 that have no exact binary form.
    EXPECT_EQ(read.storedTranslation, full.storedTranslation);
    EXPECT_EQ(read.storedScale, 0.3);
}

TEST(UnpackedChunkTransformTest, ReadsMatrixLayoutsAndRejectsShortLists) {
    // Row-major: the last column holds the translation 1, 2, 3, and the 2s on the diagonal are a
    // scale of 2 times the identity rotation. The line breaks also show that any white space
    // separates the numbers.
    const std::string matrix = "2 0 0 1\n0 2 0 2\n0 0 2 3\n0 0 0 1";
    struct Case {
        std::string body;
        bool ok;
        double scale;
        vector3d translation;
        bool rotationSet;
    };
    // The rejected rows are a matrix of 15 numbers, elements with no numbers at all, and lists
    // that are too short. With a short "matrix", the good "scale" beside it does not rescue the
    // element. The translation with a fourth item is accepted, because the first three numbers are
    // complete.
    const Case cases[] = {
        // The older layout: the matrix as the element's own text.
        {"<transform>" + matrix + "</transform>", true, 2, vector3d(1, 2, 3), true},
        // "matrix" with "scale": the scale child wins over the matrix's.
        {"<transform><matrix>" + matrix + "</matrix><scale>5</scale></transform>", true, 5, vector3d(1, 2, 3),
         true},
        {"<transform>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0</transform>", false, 1, vector3d(), false},
        {"<transform/>", false, 1, vector3d(), false},
        {"<transform><rotation/></transform>", false, 1, vector3d(), false},
        {"<transform><matrix>1 2 3</matrix><scale>5</scale></transform>", false, 1, vector3d(), false},
        {"<transform><translation>1\t2\n3 99</translation></transform>", true, 1, vector3d(1, 2, 3), false},
        {"<transform><translation>1 2</translation></transform>", false, 1, vector3d(), false},
    };
    for (const Case& c : cases) {
        ChunkTransform transform;
        EXPECT_EQ(loadChunkTransformXml(*parsed(c.body).root, transform), c.ok) << c.body;
        // After a failed load the transform is not looked at, so the remaining fields of the
        // rejected rows have no effect.
        if (!c.ok)
            continue;
        // The translation-only row expects 1 here, which scale() gives when no scale was read.
        EXPECT_EQ(transform.scale(), c.scale) << c.body;
        EXPECT_EQ(transform.translation(), c.translation) << c.body;
        EXPECT_EQ(transform.rotationSet, c.rotationSet) << c.body;
        if (c.rotationSet) {
            // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, so this expects the identity
            // once the scale is taken out.
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(transform.rotation()[i], i % 4 == 0 ? 1.0 : 0.0) << c.body;
        }
    }
}

TEST(UnpackedMatrixTextTest, RoundTripsAndKeepsEntriesPastAShortList) {
    // The sixteen entries all differ, so one in the wrong place would show, and most have no exact
    // binary form, which tests the written digits.
    matrix4d M;
    for (int i = 0; i < 16; ++i)
        M[i] = 0.1 * i - 0.7;
    XMLDocument document = XMLDocument::create("camera");
    saveMatrixTransformXml(*document.root, M);
    matrix4d back;
    EXPECT_TRUE(loadMatrixText(*parsed(document.toString()).root->child("transform"), back));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], M[i]) << i;

    // Filled with -1, which is not in the text. The fifteen numbers go into entries 0 to 14, so
    // entry 14 holds 15 and entry 15 keeps its -1 although the call returns false.
    matrix4d partial;
    for (int i = 0; i < 16; ++i)
        partial[i] = -1;
    EXPECT_FALSE(
        loadMatrixText(*parsed("<transform>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15</transform>").root, partial));
    EXPECT_EQ(partial[14], 15.0);
    EXPECT_EQ(partial[15], -1.0);
}

}  // namespace
