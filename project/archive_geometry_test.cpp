/*
 * Exercises the geometry elements of the project archive: the region box, the chunk transform and
 * the coordinate reference. Tests either build an object, write it with ProjectArchiveWriter, turn
 * the document into text, parse that text again and hand the element to ProjectArchiveReader, or
 * start from handwritten XML that the writer would not produce. Going through text means number
 * formatting is tested along with the element layout. The tests share only the small helpers in
 * the unnamed namespace and keep no state between them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_elements.h"

namespace {

// A parse failure is recorded with the offending text but does not stop the test. Callers use the
// returned pointer within one full expression, so the temporary tree lives until the reader call
// ends.
XMLDocument::NodePtr parsed(const std::string& text) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc.root;
}

// Puts the node's children under a root named x, so the expected text depends on the children and
// not on the node's own name. The child pointers are copied, which leaves the original node as it
// was.
std::string elementText(const XMLDocument::Node& node) {
    XMLDocument doc = XMLDocument::create("x");
    doc.root->children.assign(node.children.begin(), node.children.end());
    return doc.toString();
}

// One digit before the point and sixteen after it make 17 significant digits, enough for a double
// to survive the trip through text. The exponent has three digits.
const char* const kOne = "1.0000000000000000e+000";
const char* const kZero = "0.0000000000000000e+000";

}  // namespace

TEST(ArchiveRegion, RotationColumnsAreNormalisedAndWrittenByColumn) {
    Region region;
    region.rotation(0, 0) = 2;  // first column of length 2
    // With the next line this makes column 1 equal (0, 0, -1) and column 2 equal (0, 1, 0). The
    // matrix is not symmetric, so swapping rows and columns would change the text.
    region.rotation(1, 2) = 1;
    region.rotation(2, 1) = -1;
    region.center = {1, 2, 3};
    region.size = {4, 5, 0.5};
    XMLDocument doc = XMLDocument::create("chunk");
    ProjectArchiveWriter::writeRegion(*doc.root, region);
    const auto element = doc.root->child("region");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->child("center")->text(),
              "1.0000000000000000e+000 2.0000000000000000e+000 3.0000000000000000e+000");
    EXPECT_EQ(element->child("size")->text(),
              "4.0000000000000000e+000 5.0000000000000000e+000 5.0000000000000000e-001");
    // By column the entries are 1 0 0, then 0 0 -1, then 0 1 0, which puts the minus sign on the
    // sixth number. Written by row it would fall on the eighth.
    EXPECT_EQ(element->child("R")->text(), std::string(kOne) + " " + kZero + " " + kZero + " " + kZero + " " +
                                               kZero + " -" + kOne + " " + kZero + " " + kOne + " " + kZero);

    Region back;
    // Starts from values that differ from the stored ones, so a size the reader left untouched
    // would show.
    back.size = {9, 9, 9};
    ProjectArchiveReader::readRegion(*parsed(doc.toString())->child("region"), back);
    EXPECT_EQ(back.center, region.center);
    EXPECT_EQ(back.size, region.size);
    // Gives 1 although the source held 2: the column's length is dropped on writing and cannot
    // come back.
    EXPECT_EQ(back.rotation(0, 0), 1);
    EXPECT_EQ(back.rotation(1, 2), 1);
    EXPECT_EQ(back.rotation(2, 1), -1);

    // Without "R" the rotation stays all zero; a short "size" keeps the rest at zero.
    ProjectArchiveReader::readRegion(*parsed("<region><center>1 2 3</center><size>7 x 9</size></region>"),
                                     back);
    // Reading stops at the x, so the 9 behind it is not taken for the third component, and the 9
    // left in back from before is gone too.
    EXPECT_EQ(back.size, (vector3d{7, 0, 0}));
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(back.rotation[k], 0) << k;
}

// Rotations made from angles have columns a few ulps off unit length; the box the next open reads
// must be the one saved, in both layouts, and saving it again must write the same text.
TEST(ArchiveRegion, ARotationOfUnitAxesReadsBackBitForBitInBothLayouts) {
    for (int k = 0; k < 200; ++k) {
        // Three unrelated step sizes give 200 different orientations, including negative angles
        // and angles beyond a full turn.
        const double a = 0.37 * k + 0.1, b = 0.91 * k - 2.0, c = 1.73 * k + 0.4;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                     sc = std::sin(c);
        Region region;
        // The product of rotations about x by a, y by b and z by c, in that order. Each entry is
        // rounded separately, which is where the deviations from unit length come from.
        const double R[3][3] = {{cb * cc, -cb * sc, sb},
                                {sa * sb * cc + ca * sc, -sa * sb * sc + ca * cc, -sa * cb},
                                {-ca * sb * cc + sa * sc, ca * sb * sc + sa * cc, ca * cb}};
        for (int i = 0; i < 9; ++i)
            region.rotation(i / 3, i % 3) = R[i / 3][i % 3];
        region.center = {1.5 * k, -2.25, 1e5 + k};
        region.size = {3, 4, 5};

        XMLDocument archive = XMLDocument::create("chunk");
        ProjectArchiveWriter::writeRegion(*archive.root, region);
        Region fromArchive;
        ProjectArchiveReader::readRegion(*parsed(archive.toString())->child("region"), fromArchive);
        XMLDocument unpacked = XMLDocument::create("chunk");
        saveRegionXml(*unpacked.root, region);
        Region fromUnpacked;
        loadRegionXml(*parsed(unpacked.toString())->child("region"), fromUnpacked);
        for (int i = 0; i < 9; ++i) {
            // The comparison is exact on purpose: a change in the last bit of one entry fails,
            // where a tolerance would hide drift that adds up over repeated saves.
            EXPECT_EQ(fromArchive.rotation[i], region.rotation[i]) << "rotation " << k << ", entry " << i;
            EXPECT_EQ(fromUnpacked.rotation[i], region.rotation[i]) << "rotation " << k << ", entry " << i;
        }
        EXPECT_EQ(fromArchive.center, region.center);

        XMLDocument again = XMLDocument::create("chunk");
        // Writes what was read, not the original region, so this covers a second save after
        // opening.
        ProjectArchiveWriter::writeRegion(*again.root, fromArchive);
        EXPECT_EQ(again.toString(), archive.toString()) << k;
    }
}

TEST(ArchiveTransform, ScaleOnlyAndFullFormsByVersion) {
    ChunkTransform scaleOnly;
    scaleOnly.storedScale = 2.5;
    scaleOnly.scaleSet = true;
    XMLDocument current = XMLDocument::create("chunk");
    ProjectArchiveWriter::writeChunkTransform(*current.root, scaleOnly);
    // Only the scale was set, so neither a rotation nor a translation element may appear.
    EXPECT_EQ(elementText(*current.root),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x>\n  <transform>\n"
              "    <scale>2.5000000000000000e+000</scale>\n  </transform>\n</x>\n");
    ChunkTransform back;
    ASSERT_TRUE(
        ProjectArchiveReader::readChunkTransform(*parsed(current.toString())->child("transform"), back));
    EXPECT_TRUE(back.scaleSet);
    // The parts missing from the text must stay unset, not turn into an explicit identity or zero.
    EXPECT_FALSE(back.rotationSet || back.translationSet);
    EXPECT_EQ(back.storedScale, 2.5);

    // Older versions write the 4x4 matrix: identity rotation, zero translation, all parts set on reading.
    XMLDocument old = XMLDocument::create("chunk");
    ProjectArchiveWriter::writeMatrixTransform(*old.root, scaleOnly.matrix(), std::string());
    const std::string text = old.root->child("transform")->text();
    // One number takes 23 characters and its separator one more, so this looks at the first matrix
    // entry alone: scale 2.5 times the identity's 1.
    EXPECT_EQ(text.substr(0, 24), "2.5000000000000000e+000 ");
    ChunkTransform full;
    ASSERT_TRUE(ProjectArchiveReader::readChunkTransform(*parsed(old.toString())->child("transform"), full));
    EXPECT_TRUE(full.rotationSet && full.translationSet && full.scaleSet);
    EXPECT_EQ(full.storedScale, 2.5);
    EXPECT_EQ(full.storedTranslation, (vector3d{0, 0, 0}));
}

TEST(ArchiveTransform, ChildrenOverrideTheMatrixAndShortTextsAreRejected) {
    ChunkTransform t;
    ASSERT_TRUE(ProjectArchiveReader::readChunkTransform(
        *parsed("<transform><matrix>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</matrix><scale>7</scale></transform>"),
        t));
    // The matrix alone would give scale 2. The scale child replaces that with 7, while the
    // translation 1, 2, 3 from the fourth column is kept and not rescaled.
    EXPECT_EQ(t.storedScale, 7);
    EXPECT_EQ(t.storedTranslation, (vector3d{1, 2, 3}));
    EXPECT_TRUE(t.rotationSet);

    // Each text is short of what its element needs: 8 numbers of 9, 2 of 3, none of 1, and 15 of
    // 16, the last both in a matrix child and directly in the transform.
    const char* const rejected[] = {
        "<transform><rotation>1 0 0 0 1 0 0 0</rotation></transform>",
        "<transform><translation>1 2</translation></transform>",
        "<transform><scale>x</scale></transform>",
        "<transform><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0</matrix></transform>",
        "<transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0</transform>",
    };
    for (const char* text : rejected) {
        ChunkTransform r;
        EXPECT_FALSE(ProjectArchiveReader::readChunkTransform(*parsed(text), r)) << text;
    }
    // Extra numbers are ignored.
    ChunkTransform extra;
    EXPECT_TRUE(ProjectArchiveReader::readChunkTransform(*parsed("<transform><scale>3 4</scale></transform>"),
                                                         extra));
    EXPECT_EQ(extra.storedScale, 3);
}

TEST(ArchiveCrs, TextThenAuthorityThenWkt) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    ASSERT_TRUE(wgs84.isGeographic());
    XMLDocument doc = XMLDocument::create("reference");
    ProjectArchiveWriter::writeCrs(*doc.root, wgs84);
    const auto crs = doc.root->child("crs");
    // The authority code comes first and the WKT second; the lines below rely on that order.
    ASSERT_EQ(crs->childCount(), 2u);
    EXPECT_EQ(crs->child(size_t(0))->attribute("name", ""), "epsg_crs_code");
    EXPECT_EQ(crs->child(size_t(0))->attribute("value", ""), "EPSG::4326");
    EXPECT_EQ(crs->child(size_t(1))->attribute("value", ""), wgs84.toWkt());
    CoordinateSystem back;
    EXPECT_TRUE(ProjectArchiveReader::readCrs(*parsed(doc.toString())->child("crs"), back));
    EXPECT_EQ(back, wgs84);

    // A rejected authority is not rescued by a valid WKT.
    XMLDocument rejected = XMLDocument::create("crs");
    appendNameValue(*rejected.root, "param", "epsg_crs_code", std::string("EPSG::999999"));
    appendNameValue(*rejected.root, "param", "wkt_crs_code", wgs84.toWkt());
    CoordinateSystem none;
    // The WKT used here is the one that is accepted on its own just below, so the failure can only
    // come from the authority code.
    EXPECT_FALSE(ProjectArchiveReader::readCrs(*rejected.root, none));
    XMLDocument wktOnly = XMLDocument::create("crs");
    appendNameValue(*wktOnly.root, "param", "wkt_crs_code", wgs84.toWkt());
    CoordinateSystem fromWkt;
    EXPECT_TRUE(ProjectArchiveReader::readCrs(*wktOnly.root, fromWkt));
    EXPECT_TRUE(fromWkt.isGeographic());
    CoordinateSystem empty;
    // An element without any param is a failure, not an empty system.
    EXPECT_FALSE(ProjectArchiveReader::readCrs(*parsed("<reference/>"), empty));
}

TEST(ArchiveCrs, OldReferenceLayout) {
    const auto chunk = Chunk::create();
    ProjectArchiveReader::readReference(*parsed("<reference coordinates=\"geocentric\"/>"), *chunk);
    EXPECT_EQ(chunk->crs().authority(), "EPSG::4326");
    EXPECT_FALSE(chunk->frameBase()->transform().scaleSet) << "no T, transform untouched";

    ProjectArchiveReader::readReference(
        *parsed(
            "<reference coordinates=\"geocentric\"><crs><param name=\"epsg_crs_code\" value=\"bad\"/></crs>"
            "<T>2 0 0 5 0 2 0 6 0 0 2 7 0 0 0 1</T></reference>"),
        *chunk);
    // The same chunk held EPSG::4326 from the first call, so this also shows that the earlier
    // system is replaced and not kept.
    EXPECT_TRUE(chunk->crs().isLocal()) << "an unreadable crs falls back to the local system";
    EXPECT_EQ(chunk->crs().name(), "Local Coordinates");
    EXPECT_TRUE(chunk->hasFullReference());
    EXPECT_EQ(chunk->frameBase()->transform().storedScale, 2);
    // T is written by row: the diagonal 2 gives the scale and the fourth column gives 5, 6, 7.
    EXPECT_EQ(chunk->frameBase()->transform().storedTranslation, (vector3d{5, 6, 7}));
}
