/*
 * Exports small hand-made tile trees into zip archives and checks the XML that comes out.
 * chainTree builds a tree with one node per level and georeference gives it a place on the globe.
 * The fixture writes an archive, closes it, opens it again for reading and hands back the entries
 * asked for. The tests then count elements and compare pixel limits, links, extents and
 * resolutions, and cover trees and archives for which the export has to fail.
 */
#include "exports/tiled_model/tile_overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "crs/coordinate_system.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

// A chain of nodes from the root down to the last level along the path 0, 1, 2, 3, ...; every
// node has one mesh file.
TileTree chainTree(int levels, int tileSize) {
    std::vector<uint8_t> masks;
    // Each mask has the bit of the node's single child, and the last level has none: three levels
    // give 1, 2, 0.
    for (int d = 0; d < levels; ++d)
        masks.push_back(d + 1 < levels ? static_cast<uint8_t>(1u << ((d) % 8)) : 0);
    TileTree tree;
    EXPECT_TRUE(tree.rebuildNodes(masks));
    tree.levelCount = levels;
    tree.tileSizePixels = tileSize;
    tree.origin = {0, 0, 0};
    tree.tileSize = {1024, 1024, 1024};
    // The box equals the root tile, so clipping changes nothing unless a test makes the box
    // smaller.
    tree.box = {{0, 0, 0}, {1024, 1024, 1024}};
    tree.counts.assign(tree.nodes.size(), 1);
    return tree;
}

// Georeferenced at longitude 10, latitude 45 on WGS 84, tree axes along geocentric x, y, z.
void georeference(TileTree& tree, double longitude = 10) {
    tree.crs = CoordinateSystem::fromString("EPSG::4326");
    // unproject gives the geocentric point in metres, which becomes the translation column; the
    // rest of the matrix stays as it was.
    const vector3d o = tree.crs.unproject(vector3d(longitude, 45, 100));
    for (int k = 0; k < 3; ++k)
        tree.matrix(k, 3) = o[k];
}

class TileArchiveFiles : public ::testing::Test {
protected:
    // A file that was never created is no error for remove.
    void TearDown() override { std::filesystem::remove(path_); }
    // Runs write on a fresh archive and returns the entries asked for ("" for a missing one).
    template <class Write>
    std::vector<std::string> written(Write write, bool expected, const std::vector<std::string>& names) {
        {
            // The inner scope ends the writer before the reader opens the same path. A zip file's
            // directory stands at its end, so the archive must be closed before it can be read.
            ZipWriter zip;
            EXPECT_TRUE(zip.open(path_));
            EXPECT_EQ(write(zip), expected);
            EXPECT_TRUE(zip.close());
        }
        ZipReader reader;
        EXPECT_TRUE(reader.openArchive(path_));
        std::vector<std::string> out;
        for (const std::string& name : names) {
            std::string text;
            // A missing entry leaves the text empty, which the tests use as the sign of its
            // absence.
            if (reader.contains(name)) {
                reader.open(name);
                reader.readString(text, reader.entrySize(name));
            }
            out.push_back(text);
        }
        return out;
    }
    // Searching for a bare name also hits its closing tag, so one element counts twice; with the
    // opening bracket it counts once.
    static size_t countOf(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Per process and test: the tests of this fixture run side by side as separate processes.
    const std::string path_ =
        (std::filesystem::path(::testing::TempDir()) /
         ("tile_overlay_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip"))
            .string();
};

TEST_F(TileArchiveFiles, SixLevelsMakeOneKmlFileWithoutLinks) {
    // With a name group of 5 levels, G = (6 + 5 - 2) / 5 = 1 and the first span is 6 - 0 - 1 = 5.
    // Depth 5 is the last level, so it stays a folder and no link arises.
    TileTree tree = chainTree(6, 256);
    georeference(tree);
    const auto files = written([&](ZipWriter& zip) { return exportKmlSuperOverlay(tree, zip); }, true,
                               {"doc.kml", "a/doc.kml"});
    const std::string& doc = files[0];
    ASSERT_FALSE(doc.empty());
    EXPECT_TRUE(files[1].empty());
    EXPECT_EQ(countOf(doc, "<Folder>"), 6u);
    EXPECT_EQ(countOf(doc, "NetworkLink"), 0u);
    EXPECT_NE(doc.find("hint=\"quadtree\""), std::string::npos);
    // Lod: the root 200, others 256; 512 up to the last level, which has no upper limit.
    EXPECT_EQ(countOf(doc, "<minLodPixels>200</minLodPixels>"), 1u);
    EXPECT_EQ(countOf(doc, "<minLodPixels>256</minLodPixels>"), 5u);
    EXPECT_EQ(countOf(doc, "<maxLodPixels>512</maxLodPixels>"), 5u);
    EXPECT_EQ(countOf(doc, "<maxLodPixels>-1</maxLodPixels>"), 1u);
    // The node at depth 5 is reached through the child slots 0 to 4, which make up the digits of
    // its name.
    EXPECT_NE(doc.find("<href>f01234.ctm</href>"), std::string::npos);
}

TEST_F(TileArchiveFiles, EightLevelsLinkTheThirdLevelToItsOwnFile) {
    // Here G = (8 + 5 - 2) / 5 = 2 and the first span is 8 - 5 - 1 = 2, so the node at depth 2
    // becomes a link.
    TileTree tree = chainTree(8, 128);
    georeference(tree);
    const auto files = written([&](ZipWriter& zip) { return exportKmlSuperOverlay(tree, zip); }, true,
                               {"doc.kml", "c01/doc.kml"});
    const std::string &doc = files[0], &sub = files[1];
    EXPECT_EQ(countOf(doc, "<Folder>"), 2u);  // depths 0 and 1
    EXPECT_EQ(countOf(doc, "<NetworkLink>"), 1u);
    EXPECT_NE(doc.find("<href>c01/doc.kml</href>"), std::string::npos);
    // min(128, 200) is 128, so both folders and the link carry the same lower limit.
    EXPECT_EQ(countOf(doc, "<minLodPixels>128</minLodPixels>"), 3u);  // tile 128: the root too
    // The second file starts at depth 2 with span 5 and so reaches depth 7, the last level, which
    // is not split off.
    EXPECT_EQ(countOf(sub, "<Folder>"), 6u);                          // depths 2 to 7
    EXPECT_EQ(countOf(sub, "NetworkLink"), 0u);
    // Links inside the sub-file are relative to c01, where the names begin again at a; the next
    // node sits in slot 2, hence b2.
    EXPECT_NE(sub.find("<href>a.ctm</href>"), std::string::npos);
    EXPECT_NE(sub.find("<href>b2.ctm</href>"), std::string::npos);
    EXPECT_EQ(countOf(sub, "<maxLodPixels>-1</maxLodPixels>"), 1u);
}

TEST_F(TileArchiveFiles, LocalTreesAndRefusedEntriesFail) {
    // chainTree sets no coordinate system, and a tree left like that counts as local.
    TileTree local = chainTree(3, 256);
    EXPECT_FALSE(canTransformToWgs84(local));
    // A marker entry keeps the archive non-empty: the overlay adds nothing beside it.
    const auto files = written(
        [&](ZipWriter& zip) {
            return zip.beginEntry("marker", false) && zip.writeString("x") &&
                   exportKmlSuperOverlay(local, zip);
        },
        false, {"doc.kml", "marker"});
    EXPECT_TRUE(files[0].empty());
    EXPECT_EQ(files[1], "x");

    // An archive that takes no entry: both writers say so instead of succeeding.
    TileTree tree = chainTree(3, 256);
    // Needed so that the export gets past the origin check and fails at the archive, which is the
    // case tested here.
    georeference(tree);
    EXPECT_TRUE(canTransformToWgs84(tree));
    // Never opened, so it cannot take an entry.
    ZipWriter closed;
    EXPECT_FALSE(exportKmlSuperOverlay(tree, closed));
    EXPECT_FALSE(writeTileDescription(tree, closed, "tiles.xml"));
}

TEST(KmlRegion, LongitudesAreNormalisedAndModelsGroupedByCount) {
    EXPECT_EQ(tile_overlay::normalizedLongitude(190), -170);
    EXPECT_EQ(tile_overlay::normalizedLongitude(-190), 170);
    EXPECT_EQ(tile_overlay::normalizedLongitude(180), -180);
    XMLDocument doc = XMLDocument::create("kml");
    // The origin is passed in unnormalised, so the region writer has to bring 190 to -170 itself.
    const tile_overlay::KmlOrigin origin{190, 0, 0};
    const auto region = writeKmlRegion(doc.root, origin, {{0, 0, 0}, {1000, 1000, 10}}, 1, -1);
    const double west = XMLDocument::parseDouble(region->child("LatLonAltBox")->child("west")->text());
    // The box's min corner is the origin itself and the other corner lies to its east, so west is
    // the origin's longitude.
    EXPECT_NEAR(west, -170, 1e-9);

    const box3d box{{0, 0, 0}, {1, 1, 1}};
    const auto one = writeKmlTileFolder(doc.root, origin, box, {"a.ctm"}, 1, 2);
    EXPECT_TRUE(one->child("Placemark")->hasChild("Model"));
    const auto three = writeKmlTileFolder(doc.root, origin, box, {"a.ctm", "a1.ctm", "a2.ctm"}, 1, 2);
    EXPECT_EQ(three->child("Placemark")->child("MultiGeometry")->childCount(), 3u);
    const auto none = writeKmlTileFolder(doc.root, origin, box, {}, 1, 2);
    EXPECT_EQ(none->child("Placemark")->childCount(), 0u);
}

TEST_F(TileArchiveFiles, TheDescriptionNestsFoldersWithHalvingResolutions) {
    // Tiles of 1024 units and 256 pixels give a resolution of 4 at the root, then 2 and 1 further
    // down.
    TileTree tree = chainTree(3, 256);
    tree.box = {{0, 0, 0}, {1024, 1024, 300}};  // the root and child 0 lie partly outside
    // Node 2 is the last of the chain; without a mesh it still gets a folder, but no model
    // element.
    tree.counts[2] = 0;
    const auto files = written([&](ZipWriter& zip) { return writeTileDescription(tree, zip, "tiles.xml"); },
                               true, {"tiles.xml"});
    XMLDocument doc;
    ASSERT_TRUE(doc.parse(files[0]));
    const auto root = doc.root->child("folder");
    ASSERT_TRUE(root);
    EXPECT_EQ(XMLDocument::parseDouble(root->child("resolution")->text()), 4);
    EXPECT_EQ(XMLDocument::parseDouble(root->child("extent")->child("zmax")->text()), 300);
    EXPECT_EQ(root->child("model")->attribute("mesh", ""), "a.ctm");
    const auto child = root->child("folder");
    ASSERT_TRUE(child);
    EXPECT_EQ(XMLDocument::parseDouble(child->child("resolution")->text()), 2);
    const auto grandchild = child->child("folder");
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(XMLDocument::parseDouble(grandchild->child("resolution")->text()), 1);
    EXPECT_FALSE(grandchild->hasChild("model"));

    // A tree without nodes gives the cursor nothing to visit, yet a document with a bare root is
    // written and counts as success.
    TileTree empty;
    const auto none = written([&](ZipWriter& zip) { return writeTileDescription(empty, zip, "tiles.xml"); },
                              true, {"tiles.xml"});
    XMLDocument emptyDoc;
    ASSERT_TRUE(emptyDoc.parse(none[0]));
    EXPECT_EQ(emptyDoc.root->name, "document");
    EXPECT_FALSE(emptyDoc.root->hasChild("folder"));
}

}  // namespace
