/*
 * Tests what the Dataset base class builds on top of a format: paged tile nodes, the root node
 * with its visibility, and the sidecar files read by load. FakeDataset supplies the format side
 * from a map of tiles, so no real model file is needed and a test can state any tree, resolution
 * or read failure. load comes first in each test, since it sets the path from which page file
 * names, labels and sidecar names are formed. The paging and visibility tests share the tree made
 * by fakeAt; the sidecar tests use bare datasets without tiles.
 */
#include "viewer/datasets/dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include <osg/Geode>
#include <osg/PagedLOD>

#include "viewer/datasets/tls_test_files.h"

namespace {

// Tiles as a test states them: box, resolution, children and whether the geometry reads.
class FakeDataset : public Dataset {
public:
    struct Tile {
        box3d box;
        double resolution;
        std::vector<int> children;
        bool readable;
    };
    // Looked up at each call, so a test may change a tile after load and see the effect on the
    // next node it asks for.
    std::map<int, Tile> tiles;
    // Handed over as the file's own transform when load calls open, so changes to it must be made
    // before load.
    matrix4d fileTransform;

    FakeDataset() {
        // Ones on the diagonal make the default the identity.
        for (int i = 0; i < 4; ++i)
            fileTransform(i, i) = 1;
    }
    int kind() const override { return 0; }
    bool open(const std::string&) override {
        setTransform(fileTransform);
        return true;
    }
    osg::ref_ptr<osg::Node> loadTile(int index) override {
        auto it = tiles.find(index);
        if (it == tiles.end() || !it->second.readable)
            return nullptr;
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        // The name lets a test tell which tile a node came from.
        geode->setName("tile " + std::to_string(index));
        return geode;
    }
    box3d tileBounds(int index) const override {
        auto it = tiles.find(index);
        return it == tiles.end() ? box3d::empty() : it->second.box;
    }
    double tileResolution(int index) const override {
        auto it = tiles.find(index);
        return it == tiles.end() ? 0 : it->second.resolution;
    }
    std::vector<int> tileChildren(int index) const override {
        auto it = tiles.find(index);
        return it == tiles.end() ? std::vector<int>() : it->second.children;
    }
    bool hasChildren(int index) const override { return !tileChildren(index).empty(); }
};

std::shared_ptr<FakeDataset> fakeAt(const std::string& path) {
    auto dataset = std::make_shared<FakeDataset>();
    // Indices have gaps and the root lists 17 before 3, so code that sorted children or counted
    // them up would be caught. Tile 3 has resolution 0 to reach the case without a finite
    // threshold, and 18 is the leaf.
    dataset->tiles[0] = {{{0, 0, 0}, {8, 8, 8}}, 1, {17, 3}, true};
    dataset->tiles[17] = {{{0, 0, 0}, {2, 4, 4}}, 0.25, {18}, true};
    dataset->tiles[18] = {{{0, 0, 0}, {1, 1, 1}}, 0.125, {}, true};
    dataset->tiles[3] = {{{4, 4, 4}, {8, 8, 8}}, 0, {18}, true};
    EXPECT_TRUE(dataset->load(path));
    return dataset;
}

}  // namespace

TEST(DatasetPaging, ATileWithChildrenPagesThemByItsSizeOnScreen) {
    tls_test::TempDir dir;
    auto dataset = fakeAt(dir / "model.tls");
    osg::ref_ptr<osg::Node> node = dataset->tileNode(17);
    auto* paged = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(paged, nullptr);
    // Slot 1 names a page to be loaded later, made of the dataset's path, the tile's number and
    // ".lod". Slot 0 is the tile's own node, which is already there and so has no file name.
    EXPECT_EQ(paged->getFileName(1), dir / "model.tls.17.lod");
    EXPECT_EQ(paged->getFileName(0), "");
    ASSERT_EQ(paged->getNumChildren(), 1u);
    EXPECT_EQ(paged->getChild(0)->getName(), "tile 17");
    EXPECT_EQ(paged->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
    EXPECT_EQ(paged->getCenterMode(), osg::LOD::USER_DEFINED_CENTER);
    EXPECT_EQ(paged->getCenter(), osg::Vec3(1, 2, 2));
    // Half the diagonal of 2 x 4 x 4 is 3; over the resolution 0.25 the threshold is 12 pixels.
    EXPECT_FLOAT_EQ(paged->getRadius(), 3.0f);
    EXPECT_FLOAT_EQ(paged->getMinRange(0), 0.0f);
    EXPECT_FLOAT_EQ(paged->getMaxRange(0), 12.0f);
    // The two ranges meet at 12 pixels: below it the tile's own node is drawn, from there on its
    // children.
    EXPECT_FLOAT_EQ(paged->getMinRange(1), 12.0f);
    EXPECT_EQ(paged->getMaxRange(1), 3.4028235e38f);

    // Resolution 0: the own node covers every size, the children are never asked for.
    osg::ref_ptr<osg::Node> neverNode = dataset->tileNode(3);
    auto* never = dynamic_cast<osg::PagedLOD*>(neverNode.get());
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->getMaxRange(0), std::numeric_limits<float>::infinity());
    // The children's range starts at infinity and so lies above its own upper end. Written as a
    // negated comparison, the check also holds if either end is not a number.
    EXPECT_FALSE(never->getMinRange(1) <= never->getMaxRange(1));

    // A leaf is its own node, with nothing paged around it.
    osg::ref_ptr<osg::Node> leaf = dataset->tileNode(18);
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(leaf.get()), nullptr);
    EXPECT_EQ(leaf->getName(), "tile 18");

    // The children of a tile in child order, each its own tile node.
    osg::ref_ptr<osg::Group> children = dataset->childrenNode(0);
    ASSERT_EQ(children->getNumChildren(), 2u);
    // Tiles 17 and 3 both have children, so each comes back as a paged node; its file name shows
    // which tile it is.
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(children->getChild(0))->getFileName(1), dir / "model.tls.17.lod");
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(children->getChild(1))->getFileName(1), dir / "model.tls.3.lod");
}

TEST(DatasetPaging, AnUnreadableTileIsReportedAndStillPagesItsChildren) {
    tls_test::TempDir dir;
    auto dataset = fakeAt(dir / "model.tls");
    // Both are made unreadable after load, one with children and one without, because tileNode
    // treats the two differently.
    dataset->tiles[17].readable = false;
    dataset->tiles[18].readable = false;
    testing::internal::CaptureStdout();
    osg::ref_ptr<osg::Node> node = dataset->tileNode(17);
    osg::ref_ptr<osg::Node> leaf = dataset->tileNode(18);
    // One line for each failed tile, and no more.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to load tile\nfailed to load tile\n");
    auto* paged = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(paged, nullptr);
    // The paged node has no child of its own to show, yet it keeps the page name, so the finer
    // tiles below can still be reached.
    EXPECT_EQ(paged->getNumChildren(), 0u);
    EXPECT_EQ(paged->getFileName(1), dir / "model.tls.17.lod");
    EXPECT_FALSE(leaf.valid());
    // An unreadable leaf is left out of its parent's children.
    testing::internal::CaptureStdout();
    // Tile 18 is the sole child of 17, so leaving it out gives an empty group rather than a group
    // with a null child.
    EXPECT_EQ(dataset->childrenNode(17)->getNumChildren(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to load tile\n");
}

TEST(DatasetPaging, RootIsBuiltOnceAndFollowsVisibility) {
    tls_test::TempDir dir;
    auto hidden = fakeAt(dir / "model.tls");
    // Hidden before any root exists: rootNode has to apply the earlier choice to the node it
    // builds.
    hidden->setVisible(false);
    osg::ref_ptr<osg::Node> root = hidden->rootNode();
    EXPECT_EQ(root->getNodeMask(), 0u);
    EXPECT_EQ(root->asGroup()->getNumChildren(), 2u);  // the root tile's children, not the root tile
    hidden->setVisible(true);
    // The change has to reach the node handed out before, since a scene may already hold it.
    EXPECT_EQ(root->getNodeMask(), 0xFFFFFFFFu);
    EXPECT_TRUE(hidden->isVisible());
    hidden->setVisible(false);
    // The same node comes back, with the mask of the latest setVisible call.
    EXPECT_EQ(hidden->rootNode(), root);
    EXPECT_EQ(root->getNodeMask(), 0u);
}

TEST(DatasetSidecars, TransformAndCoordinateSystemFilesBesideTheDataset) {
    tls_test::TempDir dir;
    struct Case {
        const char* what;
        const char* xfm;  // null: no file
        const char* prj;
        // Listed row by row, so elements 3, 7 and 11 are the translation. Scaling by 2 after the
        // file's transform turns (1, 2, 3) into (2, 4, 6); the opposite order would leave it
        // unchanged. With five numbers the first row is 1 0 0 10, giving 1 + 10 = 11 for x, and
        // the zero rows clear the rest.
        double expected[16];
        const char* authority;  // of the resulting system; "" for the empty one
    };
    // The file's own transform translates by (1, 2, 3); the sidecar applies after it.
    const Case cases[] = {
        {"no sidecars", nullptr, nullptr, {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, ""},
        {"scale by 2",
         "2 0 0 0\n0 2 0 0\n0 0 2 0\n0 0 0 1\n",
         nullptr,
         {2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 2, 6, 0, 0, 0, 1},
         ""},
        {"five numbers, the rest 0",
         "1 0 0 10 0",
         nullptr,
         {1, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ""},
        {"EPSG text", nullptr, "EPSG::4326", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, "EPSG::4326"},
        {"WKT over two lines",
         nullptr,
         "GEOGCS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",SPHEROID[\"WGS "
         "84\",6378137,298.257223563]],\r\n"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]\n",
         {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1},
         "EPSG::4326"},
        {"text that does not parse",
         nullptr,
         "GEOGCS[broken",
         {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so files of the previous case must go first. Removing a file
        // that does not exist is no error.
        std::filesystem::remove(dir / "model.xfm");
        std::filesystem::remove(dir / "model.prj");
        if (c.xfm)
            tls_test::writeFile(dir / "model.xfm", c.xfm);
        if (c.prj)
            tls_test::writeFile(dir / "model.prj", c.prj);
        FakeDataset dataset;
        dataset.fileTransform(0, 3) = 1;
        dataset.fileTransform(1, 3) = 2;
        dataset.fileTransform(2, 3) = 3;
        // load succeeds in every case, including the one whose coordinate system text does not
        // parse: a bad sidecar does not stop the dataset from opening.
        ASSERT_TRUE(dataset.load(dir / "model.tls"));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(dataset.transform()[i], c.expected[i]) << "element " << i;
        EXPECT_EQ(dataset.coordinateSystem().authority(), c.authority);
    }
}

TEST(DatasetSidecars, BaseNameEndsAtTheLastDotOfTheWholePath) {
    // A file without extension in "city.b": the sidecars are "city.xfm" beside the folder.
    tls_test::TempDir dir;
    std::filesystem::create_directories(dir / "city.b");
    // Both candidate sidecars exist with different scales, so the 3 or 5 found below tells which
    // of them was read.
    tls_test::writeFile(dir / "city.xfm", "3 0 0 0 0 3 0 0 0 0 3 0 0 0 0 1");
    tls_test::writeFile(dir / "city.b/model.xfm", "5 0 0 0 0 5 0 0 0 0 5 0 0 0 0 1");
    FakeDataset dataset;
    // The detour through ".." also shows that the stored path is the normalised one.
    ASSERT_TRUE(dataset.load(dir / "city.b/../city.b/model"));
    EXPECT_EQ(dataset.path(), dir / "city.b/model");
    EXPECT_EQ(dataset.transform()(0, 0), 3);
    EXPECT_EQ(dataset.label(), "model");
    // Backslashes count as separators in the label.
    FakeDataset windowsStyle;
    // On a system where a backslash is an ordinary character this is a single file name, and the
    // label still starts after the last backslash.
    ASSERT_TRUE(windowsStyle.load(dir / "scans\\city\\model.tls"));
    EXPECT_EQ(windowsStyle.label(), "model.tls");
}
