/*
 * Converts small tile files to zipped layers and checks the archive's entries, the XML inside them
 * and one mesh. Each test sets up a TilesConverter, runs it through convertQuietly and reopens the
 * output with a ZipReader, from which entry and parsed fetch documents by name. The three cases
 * are a shallow tree that fits one tile, a ten-level tree that has to be cut, and a model placed
 * in a projected system. The expected numbers follow from the boxes and depths of the test trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "formats/format_factories.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/tls_test_files.h"

namespace lod_layer_test {

using tls_test::TempDir;

// The reader is shared between calls, so its state is cleared before the next entry is opened. A
// missing entry records a failure and returns what was read, so the caller's parse fails too.
std::string entry(ZipReader& zip, const std::string& name) {
    std::string bytes;
    zip.clear();
    EXPECT_TRUE(zip.open(name) && zip.readString(bytes, zip.entrySize(name))) << name;
    return bytes;
}

XMLDocument parsed(ZipReader& zip, const std::string& name) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(entry(zip, name))) << name;
    return doc;
}

// The named child must exist, as its pointer is used unchecked.
double number(const XMLDocument::NodePtr& node, const std::string& child) {
    return XMLDocument::parseDouble(node->child(child)->text());
}

std::vector<std::string> modelPaths(const XMLDocument::NodePtr& node) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < node->childCount(); ++i)
        if (node->child(i)->name == "ModelPath")
            paths.push_back(node->child(i)->text());
    return paths;
}

// Only direct children are taken, which is what lets the tests tell nested nodes from siblings.
std::vector<XMLDocument::NodePtr> childNodes(const XMLDocument::NodePtr& node) {
    std::vector<XMLDocument::NodePtr> nodes;
    for (size_t i = 0; i < node->childCount(); ++i)
        if (node->child(i)->name == "Node")
            nodes.push_back(node->child(i));
    return nodes;
}

// Passing nullptr also runs the conversion without a progress callback.
bool convertQuietly(TilesConverter& converter) {
    testing::internal::CaptureStdout();
    const bool ok = converter.toLodTreeLayer(nullptr);
    testing::internal::GetCapturedStdout();
    return ok;
}

// The three-level tree with tiles on nodes 0, 2 and 3; node 1 has none.
std::string threeLevelFile(const TempDir& dir) {
    const std::string path = dir / "model.tls";
    // One page serves all three tiles. The records are given in node order, and the empty string
    // at index 1 is what leaves node 1 without a tile.
    const auto page = tls_test::jpegPage(8, 8);
    tls_test::writeFile(path,
                        tls_test::tlsBytes(tls_test::threeLevelTree(),
                                           {tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 64, page)), "",
                                            tls_test::tileRecord(*tls_test::grid(4, 0, 0, 2, 16, page)),
                                            tls_test::tileRecord(*tls_test::grid(5, 32, 32, 3, 32, page))}));
    return path;
}

TEST(LodTreeLayer, ASmallTreeIsOneTileWithNestedNodesAndCentredColladaMeshes) {
    TempDir dir;
    TilesConverter converter;
    converter.source = threeLevelFile(dir);
    converter.output = dir / "layer.zip";
    ASSERT_TRUE(convertQuietly(converter));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(converter.output));
    // A mesh name is a letter for the depth followed by the path's digits: "a" is the root, "b7"
    // its child 7, and "c01" child 1 of child 0. No "b0" is listed because that node has no tile.
    const std::vector<std::string> entries = {"Tile/a.dae", "Tile/b7.dae", "Tile/c01.dae", "Tile/Tile.xml",
                                              "LODTreeExport.xml"};
    for (const std::string& name : entries)
        EXPECT_TRUE(zip.contains(name)) << name;
    // Each mesh entry carries its JPEG page beside it.
    EXPECT_GE(zip.memberCount(), entries.size());

    XMLDocument tile = parsed(zip, "Tile/Tile.xml");
    ASSERT_EQ(tile.root->name, "LODTreeExport");
    const XMLDocument::NodePtr t = tile.root->child("Tile");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->attribute("name", ""), "Tile");
    const std::vector<XMLDocument::NodePtr> top = childNodes(t);
    ASSERT_EQ(top.size(), 1u);
    const XMLDocument::NodePtr root = top[0];
    // The root's box is 64 x 64 x 8, so half its diagonal is about 45.43. Divided by the root's
    // resolution of 4, MinRange is about 11.36; the radius equals the half diagonal because the
    // scale is 1 here.
    const double half = 0.5 * std::sqrt(64.0 * 64 + 64 * 64 + 8 * 8);
    EXPECT_DOUBLE_EQ(number(root, "MinRange"), half / 4);
    EXPECT_DOUBLE_EQ(number(root, "Radius"), half);
    // The centre keeps its tile coordinates, as the default local system and transform move
    // nothing.
    EXPECT_EQ(XMLDocument::parseDouble(root->child("Center")->attribute("x", "")), 32);
    EXPECT_EQ(XMLDocument::parseDouble(root->child("Center")->attribute("z", "")), 4);
    EXPECT_EQ(modelPaths(root), std::vector<std::string>{"a.dae"});
    const std::vector<XMLDocument::NodePtr> children = childNodes(root);
    ASSERT_EQ(children.size(), 2u);
    // Node 1 has no tile data: a Node without ModelPath, holding its child.
    EXPECT_TRUE(modelPaths(children[0]).empty());
    ASSERT_EQ(childNodes(children[0]).size(), 1u);
    EXPECT_EQ(modelPaths(childNodes(children[0])[0]), std::vector<std::string>{"c01.dae"});
    EXPECT_EQ(modelPaths(children[1]), std::vector<std::string>{"b7.dae"});
    const XMLDocument::NodePtr stats = tile.root->child("Stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->child("NumTiles")->text(), "1");
    // The node without a tile is counted too. MaxLevel is the number of levels, 3, not the deepest
    // depth, 2.
    EXPECT_EQ(stats->child("NumNodes")->text(), "4");
    EXPECT_EQ(stats->child("MaxLevel")->text(), "3");
    EXPECT_EQ(stats->child("MaxNumChildren")->text(), "2");

    // A local system: no SRS, the local origin at 0.
    XMLDocument layer = parsed(zip, "LODTreeExport.xml");
    EXPECT_EQ(layer.root->attribute("version", ""), "1.0");
    EXPECT_FALSE(layer.root->hasChild("SRS"));
    // The fallback "nan" makes a missing attribute fail, since NaN is not equal to 0.
    for (const char* axis : {"x", "y", "z"})
        EXPECT_EQ(XMLDocument::parseDouble(layer.root->child("Local")->attribute(axis, "nan")), 0) << axis;
    EXPECT_EQ(layer.root->child("ModelOriginMode")->text(), "NodeCenter");
    ASSERT_EQ(layer.root->child("Tile")->attribute("path", ""), "Tile/Tile.xml");

    // The meshes parse back, each centred on its node: the root's grid spans 0..64 at height 1
    // in a box centred on (32, 32, 4).
    // The reader reads files, so the entry goes to one.
    tls_test::writeFile(dir / "a.dae", entry(zip, "Tile/a.dae"));
    // Format 5 is the same number the converter sets as the index's mesh format.
    const std::unique_ptr<MeshReader> collada = createMeshReader(5);
    ASSERT_TRUE(collada);
    const std::shared_ptr<MeshModel> mesh = MeshModel::create();
    testing::internal::CaptureStdout();
    const bool read = collada->readFile(*mesh, dir / "a.dae", nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(read);
    EXPECT_EQ(mesh->mesh().faces.size(), 8u);
    // Subtracting the centre (32, 32, 4) takes x from 0 to -32, y from 64 to 32 and the height
    // from 1 to -3. The tolerance allows for float vertices that have passed through text.
    const box3f bounds = meshBoundingBox(mesh->mesh().vertices);
    EXPECT_NEAR(bounds.min.x, -32, 1e-3);
    EXPECT_NEAR(bounds.max.y, 32, 1e-3);
    EXPECT_NEAR(bounds.min.z, -3, 1e-3);
}

TEST(LodTreeLayer, DeepTreesAreCutIntoTopTilesOfEightLevels) {
    TempDir dir;
    // Ten levels: root -> "0" -> {"00" chain down to depth 9, "07" leaf}; root -> "7" ends at
    // depth 1, above the top tiles.
    std::vector<uint8_t> masks = {0x81, 0x81, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    TileTree tree;
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.tileSize = {1024, 1024, 1024};
    // The deepest node is at depth 9, so the tree has 10 levels.
    tree.levelCount = 10;
    tree.tileSizePixels = 16;
    tree.box = {{0, 0, 0}, {1024, 1024, 1024}};
    const auto page = tls_test::jpegPage(8, 8);
    const std::string record = tls_test::tileRecord(*tls_test::grid(2, 0, 0, 0, 1, page));
    TilesConverter converter;
    converter.source = dir / "deep.tls";
    converter.output = dir / "layer.zip";
    // All 12 nodes carry the same tile, so a mesh absent from the archive is due to the cut and
    // not to missing data.
    tls_test::writeFile(converter.source, tls_test::tlsBytes(tree, std::vector<std::string>(12, record)));
    ASSERT_TRUE(convertQuietly(converter));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(converter.output));
    XMLDocument layer = parsed(zip, "LODTreeExport.xml");
    std::vector<std::string> tiles;
    for (size_t i = 0; i < layer.root->childCount(); ++i)
        if (layer.root->child(i)->name == "Tile")
            tiles.push_back(layer.root->child(i)->attribute("name", ""));
    // Ten levels less eight put the top tiles at depth 2, where only "00" and "07" exist.
    EXPECT_EQ(tiles, (std::vector<std::string>{"Tile00", "Tile07"}));
    for (const std::string& name : tiles) {
        XMLDocument tile = parsed(zip, name + "/Tile.xml");
        // Both tiles report 8, though Tile07 holds a single node, because the value comes from the
        // whole tree's depth.
        EXPECT_EQ(tile.root->child("Stats")->child("MaxLevel")->text(), "8") << name;
    }
    XMLDocument chain = parsed(zip, "Tile00/Tile.xml");
    // The chain runs from depth 2 to depth 9, which makes 8 nodes.
    EXPECT_EQ(chain.root->child("Stats")->child("NumNodes")->text(), "8");
    // Names carry every digit of the path: the top node of Tile00 is "c00", its deepest "j000000000".
    EXPECT_TRUE(zip.contains("Tile00/c00.dae"));
    // Depth 9 gives the letter "j" and nine digits. A name cut to the tile's own levels would lose
    // the first two.
    EXPECT_TRUE(zip.contains("Tile00/j000000000.dae"));
    EXPECT_TRUE(zip.contains("Tile07/c07.dae"));
    // Nodes above the top tiles, and the branch ending there, give no mesh.
    EXPECT_FALSE(zip.contains("Tile/a.dae"));
    // Node "7" is a leaf at depth 1, so no top tile covers it.
    EXPECT_FALSE(zip.contains("Tile7/Tile.xml"));
}

TEST(LodTreeLayer, AProjectedSystemGivesItsCodeAndTheLocalOrigin) {
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromAuthority("EPSG::32633"));
    // unproject gives the geocentric position of a point 250 m up, at a known easting and
    // northing.
    const vector3d at = utm.unproject({400000, 5600000, 250});
    TempDir dir;
    TilesConverter converter;
    converter.source = threeLevelFile(dir);
    converter.output = dir / "layer.zip";
    // The loop below sets only the translation, and takes the model centre off it: the centre (32,
    // 32, 4) then lands exactly on the chosen point, where the converter puts its local frame.
    converter.crs = utm;
    // Tile coordinates are metres about the geocentric point; the model centre (32, 32, 4).
    for (int k = 0; k < 3; ++k)
        converter.transform(k, 3) = at[k] - 32 * (k < 2) - 4 * (k == 2);
    ASSERT_TRUE(convertQuietly(converter));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(converter.output));
    XMLDocument layer = parsed(zip, "LODTreeExport.xml");
    ASSERT_TRUE(layer.root->hasChild("SRS"));
    EXPECT_EQ(layer.root->child("SRS")->text(), "EPSG:32633");
    const XMLDocument::NodePtr local = layer.root->child("Local");
    // Local is the frame's origin in projected coordinates. Easting and northing are the model
    // centre's, but the height is 0 rather than 250, so the frame starts at the zero height below
    // the centre.
    EXPECT_NEAR(XMLDocument::parseDouble(local->attribute("x", "")), 400000, 1e-3);
    EXPECT_NEAR(XMLDocument::parseDouble(local->attribute("y", "")), 5600000, 1e-3);
    EXPECT_NEAR(XMLDocument::parseDouble(local->attribute("z", "")), 0, 1e-3);
    // The root's centre is the model centre: 250 m above the local origin.
    XMLDocument tile = parsed(zip, "Tile/Tile.xml");
    const XMLDocument::NodePtr centre = tile.root->child("Tile")->child("Node")->child("Center");
    // Horizontally the centre is on the frame's origin, and the whole 250 m appears as z. Added to
    // Local, this gives back the position the test started from.
    EXPECT_NEAR(XMLDocument::parseDouble(centre->attribute("x", "")), 0, 1e-6);
    EXPECT_NEAR(XMLDocument::parseDouble(centre->attribute("y", "")), 0, 1e-6);
    EXPECT_NEAR(XMLDocument::parseDouble(centre->attribute("z", "")), 250, 1e-6);
}

}  // namespace lod_layer_test
